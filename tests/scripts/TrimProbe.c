/* A library that calls into FFmpeg's utility library: the trimming script must keep what it needs. */
void av_log_set_level(int level);

void trim_probe_quiet(void) { av_log_set_level(-8); }
