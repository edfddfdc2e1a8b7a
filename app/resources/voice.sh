#!/usr/bin/env bash
# Corvane's hook script: the glue between the coding agents, the app, the caption island and the
# speech programs. The agents' Stop hooks call `voice.sh stop-hook`; the app and the island call it
# for every user action (`voice.sh <command> [arguments]`). It is the only writer of the state
# folder besides the player's position file.
#
# The speaking road of one reply: the reply is stored under replies/, a writer turns it into
# spoken text (the summariser, an Ollama model or a cloud model, else the text itself made
# speakable), the speech server turns each caption line into 24 kHz PCM, the player plays the
# stream and publishes `playpos`, the island shows the captions. Each reading runs in a background "speaker" process of its own; a new
# reading, `stop` and `hush` end the one before.
#
# Outside text (replies, hook input, arguments) is only ever data: it is passed as separate
# arguments or through files and standard input, never evaluated.
#
# Environment:
#   XDG_DATA_HOME        the state folder is $XDG_DATA_HOME/Corvane (default ~/.local/share/Corvane)
#   CORVANE_BIN          folder of the programs (default: beside this script, else the build's bin)
#   CORVANE_RIVARU, CORVANE_PURLSOUND, CORVANE_SUMWREN, CORVANE_BRIMLIGHT
#                        each program's path (default: CORVANE_BIN/<name>)
#   CORVANE_MODELS       the speech server's model folder (default: <state folder>/models); a
#                        relative path is taken from the state folder (as the app takes it), never
#                        from the folder a command or hook runs in
#   CORVANE_PORT         the speech server's port (default 8891)
#   CORVANE_OPENROUTER_SPEECH_URL  the cloud voice's speech endpoint (OpenRouter's public address)
#   CORVANE_OPENROUTER_CHAT_URL, CORVANE_ANTHROPIC_MESSAGES_URL, CORVANE_OLLAMA_URL
#                        the writers' services (OpenRouter's and Anthropic's public addresses, Ollama
#                        at http://127.0.0.1:11434); plain http is used on this machine only
#   CORVANE_POWER_SUPPLY the power supplies "auto" looks at (default /sys/class/power_supply)
#   VOICE_WRITER_TIMEOUT seconds a writer's service may take (default 30, Ollama 120)
#   VOICE_WAIT=1         speak in the foreground: return when the reading has ended, with status
#                        1 when nothing of it was heard
#   VOICE_TRANSCRIPT_WAIT  seconds to wait for an agent's transcript to be flushed (default 3)
#   VOICE_SERVER_WAIT    seconds to wait for the speech server to come up (default 180)
#   VOICE_SPEECH_BODY_WAIT  seconds a speech answer's body may take once its headers came
#                        (default 30; the server sends the whole answer at once); for the cloud voice,
#                        seconds its answer may send nothing
#   VOICE_CLOUD_RETRY_WAIT  seconds before the cloud voice is asked again after 429 or 5xx (default 1)
#   VOICE_CLOUD_FIRST_WAIT  seconds the cloud voice may take to its first audio byte, connecting
#                        included (default 5); past them the local voice reads
#   VOICE_TIMINGS        a file to which the speaking road appends "<event> <epoch seconds>"
#                        lines (hook, written, first-audio, player), for latency measurements

set -uo pipefail
export LC_ALL=C # (so printf writes a "\u" escape as it stands: non-ASCII text is written as itself)

# The script's own path with symbolic links resolved (the agents' hooks and the island are given
# it). Without a link on the way the path is only made absolute, which spares the hook a process
# start; otherwise readlink resolves it.
resolve_self() {
  local path=$1 part rest resolved=""
  [[ $path == /* ]] || path=$PWD/$path
  # Its parts one by one, up to a line end (a here-string to `read` would be read a byte a call).
  rest=${path%%$'\n'*}/
  while [[ -n $rest ]]; do
    part=${rest%%/*}
    rest=${rest#*/}
    case $part in
      "" | .) continue ;;
      ..) resolved=${resolved%/*} ;;
      *) resolved+=/$part ;;
    esac
    if [[ -L $resolved ]]; then
      SELF=$(readlink -f -- "$path")
      return
    fi
  done
  SELF=${resolved:-/}
}
resolve_self "${BASH_SOURCE[0]}"
HERE=${SELF%/*}

data_home=${XDG_DATA_HOME:-}
[[ $data_home == /* ]] || data_home=${HOME:-/tmp}/.local/share
STATE=$data_home/Corvane
LOG=$STATE/voice.log

if [[ -n ${CORVANE_BIN:-} ]]; then
  BIN=$CORVANE_BIN
elif [[ -x $HERE/purlsound ]]; then
  BIN=$HERE
else
  BIN=$(readlink -m -- "$HERE/../../build/bin")
fi
RIVARU=${CORVANE_RIVARU:-$BIN/corvane-rivaru}
PURLSOUND=${CORVANE_PURLSOUND:-$BIN/purlsound}
SUMWREN=${CORVANE_SUMWREN:-$BIN/sumwren}
BRIMLIGHT=${CORVANE_BRIMLIGHT:-$BIN/brimlight}
MODELS=${CORVANE_MODELS:-models}
[[ $MODELS == /* ]] || MODELS=$STATE/$MODELS
PORT=${CORVANE_PORT:-8891}
[[ $PORT =~ ^[0-9]{1,5}$ ]] || PORT=8891
DEFAULT_VOICE=af_heart        # the voice the speech server loads at its start
VERSION=0.1.0                 # Corvane's version, as the programs' --version prints it

BYTES_PER_SECOND=48000        # 16-bit mono at 24000 Hz
SPEAK_LIMIT=12000             # characters read aloud of one text at most (about 13 minutes)
INPUT_LIMIT=$((16 * 1024 * 1024))
LEVELS=(brief summary detailed full)
LANGUAGES=(de en es fr it nl pt)   # the spoken languages the app offers

# The former installation's state folder, ~/.claude/voice, is brought into the state folder by
# whichever program starts first, this script or the app (which does the same at its start), and a
# link to the state folder is left at its path. Two stats while there is none (or only the link).
# Where the former state cannot all come over, FORMER_STATE_TOLD says so (on standard error and in
# the log, once both can be written), and every command tries again until it is dealt with. Not in
# the hooks an agent waits for (a merge that failed would be tried again at every one): the stop
# hook brings it over in its background part (landed), where what cannot come over goes to the log.
FORMER_STATE=${HOME:+$HOME/.claude/voice}
FORMER_STATE_TOLD=""

# merge_state_folder FROM TO: moves every item of folder FROM into folder TO, nothing overwritten:
# what TO lacks moves over whole; a folder both hold is merged the same way and goes once empty;
# an item TO holds with the same content (a file's bytes, a link's target) goes; one that differs
# comes over beside its namesake as NAME.former (NAME.former-2, ...). Prints "beside PATH" for each
# of those and "failed WHY" for each item that stays.
merge_state_folder() {
  local from=$1 to=$2 item name target beside n items=() out
  mapfile -d '' items < <(find "$from" -mindepth 1 -maxdepth 1 -print0 2>/dev/null | sort -z)
  ((${#items[@]})) || return 0
  # What TO lacks, in one process; mv -n leaves every item whose name TO has where it is.
  mv -n -t "$to" -- "${items[@]}" 2>/dev/null
  for item in "${items[@]}"; do
    [[ -e $item || -L $item ]] || continue
    name=${item##*/} target=$to/$name
    if [[ ! -e $target && ! -L $target ]]; then
      out=$(mv -T -- "$item" "$target" 2>&1) || printf 'failed %s\n' "${out//$'\n'/ }"
    elif [[ -d $item && ! -L $item && -d $target && ! -L $target ]]; then
      merge_state_folder "$item" "$target"
      [[ -n $(find "$item" -maxdepth 0 -empty 2>/dev/null) ]] && { out=$(rmdir -- "$item" 2>&1) || printf 'failed %s\n' "${out//$'\n'/ }"; }
    elif { [[ -L $item && -L $target ]] && [[ $(readlink -- "$item") == "$(readlink -- "$target")" ]]; } ||
      { [[ -f $item && ! -L $item && -f $target && ! -L $target ]] && cmp -s -- "$item" "$target"; }; then
      out=$(rm -f -- "$item" 2>&1) && [[ ! -e $item ]] || printf 'failed %s\n' "${out:-cannot remove $item}"
    else
      beside=$to/$name.former n=1
      while [[ -e $beside || -L $beside ]]; do beside=$to/$name.former-$((++n)); done
      if out=$(mv -n -T -- "$item" "$beside" 2>&1) && [[ ! -e $item && ! -L $item ]]; then
        printf 'beside %s\n' "$beside"
      else
        printf 'failed %s\n' "${out:-cannot move $item}"
      fi
    fi
  done
}

move_former_state() {
  local former=$1 out line beside="" failed=""
  if [[ ! -e $STATE && ! -L $STATE ]]; then
    mkdir -p -- "${STATE%/*}" 2>/dev/null
    if out=$(mv -T -- "$former" "$STATE" 2>&1); then
      ln -s -- "$STATE" "$former" 2>/dev/null
      return 0
    fi
    # A move to another file system may have copied everything and failed to remove part of the
    # former folder, or another program made the state folder meanwhile: what is left is merged.
    if [[ ! -e $STATE && ! -L $STATE ]]; then
      FORMER_STATE_TOLD="could not move the former state folder $former to $STATE (${out//$'\n'/ }); it stays where it is, and the move is tried again at the next start of Corvane or voice.sh command"
      return 0
    fi
  fi
  if [[ ! -d $STATE ]]; then
    FORMER_STATE_TOLD="could not move the former state folder $former into $STATE, which is not a folder; it stays where it is"
    return 0
  fi
  # The state folder is the former one, or lies inside it or around it, through a link: merging
  # would take items onto themselves.
  local from to
  from=$(readlink -e -- "$former")/ && to=$(readlink -e -- "$STATE")/ || return 0
  [[ $from == "$to"* || $to == "$from"* ]] && return 0
  while IFS= read -r line; do
    case $line in
      beside\ *) beside+=${beside:+; }${line#beside } ;;
      failed\ *) failed+=${failed:+; }${line#failed } ;;
    esac
  done < <(merge_state_folder "$former" "$STATE")
  rmdir -- "$former" 2>/dev/null && ln -s -- "$STATE" "$former" 2>/dev/null
  [[ -z $beside ]] || FORMER_STATE_TOLD="the former state folder $former was merged into $STATE; where both held an item of one name with other contents, the former's is kept beside it: $beside"
  [[ -z $failed ]] ||
    FORMER_STATE_TOLD+="${FORMER_STATE_TOLD:+; }the former state folder $former still holds what could not be moved into $STATE ($failed); the rest is there. Move or remove what is left by hand; until then this is tried again at every start of Corvane and every voice.sh command"
  return 0
}
# bring_former_state: brings the former state folder over while it is a folder of its own (a
# finished move leaves a link there).
bring_former_state() {
  [[ -n $FORMER_STATE && -d $FORMER_STATE && ! -L $FORMER_STATE ]] && move_former_state "$FORMER_STATE"
}
case ${1:-} in
  prompt-hook | alert-hook | stop-hook | __*) ;;
  *) bring_former_state ;;
esac

# The state folder holds the user's replies, history and keys: it is made this account's alone
# (its parents keep their usual mode).
# shellcheck disable=SC2174
[[ -d $STATE/replies ]] || { mkdir -p -m 700 -- "$STATE" && mkdir -p -- "$STATE/replies"; } 2>/dev/null
# private_state: a state folder of this account that is open to others (made first by another
# tool, with the usual 755) is narrowed to 700; only the folder itself, and never another
# account's. A process start (stat): the agents' hooks do it where the agent no longer waits.
private_state() {
  local mode
  [[ -d $STATE && -O $STATE ]] || return 0
  mode=$(stat -L -c %a -- "$STATE" 2>/dev/null) || return 0
  [[ $mode =~ ^[0-7]+$ ]] && ((8#$mode & 8#077)) || return 0
  chmod go-rwx -- "$STATE" 2>/dev/null && log "the state folder $STATE was open to other accounts (mode $mode): now it is this account's alone"
}
# The log is appended to by every command: anything there but a regular file (a FIFO would block
# them all) or a link that leads nowhere goes. A folder stays (rm takes none, and what it holds is
# not the script's to remove): the log's lines are lost while it stands, and nothing else (logged).
[[ (-e $LOG || -L $LOG) && ! -f $LOG && (-L $LOG || ! -d $LOG) ]] && rm -f -- "$LOG" 2>/dev/null

# ---------------------------------------------------------------------------------------------
# Small helpers

# printable VAR TEXT [MARK]: sets VAR to outside text (a project folder's name, a path, a server's
# answer) as it may be shown in a terminal, a log or a window: every control character, C1 ones in
# UTF-8 too, becomes MARK ("?" by default), so it can break no line and start no terminal escape;
# the bidirectional controls (U+202A-202E, U+2066-2069), which would make what follows them show
# in another order ("exe.png" for "gnp.exe"), go.
printable() {
  local _text=$2 _mark=${3:-?}
  _text=${_text//[[:cntrl:]]/$_mark}
  _text=${_text//$'\xc2'[$'\x80'-$'\x9f']/$_mark}
  _text=${_text//$'\xe2\x80'[$'\xaa'-$'\xae']/}
  _text=${_text//$'\xe2\x81'[$'\xa6'-$'\xa9']/}
  printf -v "$1" '%s' "$_text"
}

# The message goes to the hook's standard error, which the agent may show in a terminal: cleaned
# as the log's are.
die() {
  local message
  printable message "$*"
  printf 'voice.sh: %s\n' "$message" >&2
  exit 1
}

# unended FILE: whether FILE ends without a line end (its last byte is another); an empty file,
# or one that cannot be read, does not.
unended() {
  [[ -n $(tail -c 1 -- "$1" 2>/dev/null) ]]
}

mark_time() {
  [[ -n ${VOICE_TIMINGS:-} ]] && printf '%s %s\n' "$1" "${EPOCHREALTIME/,/.}" >>"$VOICE_TIMINGS"
  return 0
}

# Outside text in a message may hold line breaks or terminal escapes: written as printable has it.
# A line that cannot be written (the state folder could not be made, the disk is full) is lost
# quietly: standard error goes first, as the shell says a failed redirection on the standard error
# in force, which is the hook's, shown to the agent; and the caller goes on as if it were written.
log() {
  local message
  printable message "$*"
  printf '%(%F %T)T [%s] %s\n' -1 "$$" "$message" 2>/dev/null >>"$LOG" || :
}

# logged [--errors] [--into FILE] COMMAND [ARGUMENTS...]: runs COMMAND (a program, a function, or
# `exec` with a program, which keeps the process id a caller may note) with its standard output and
# standard error (with --errors, its standard error alone) appended to the log (with --into, to
# FILE), or thrown away where that cannot be opened (a folder stands at its name, the state folder
# could not be made). A redirection that fails skips its command: a log that cannot be written
# costs its lines, never what they are about.
logged() {
  local _streams=both _sink=$LOG
  [[ $1 == --errors ]] && { _streams=errors; shift; }
  [[ $1 == --into ]] && { _sink=$2; shift 2; }
  { : >>"$_sink"; } 2>/dev/null || _sink=/dev/null
  if [[ $_streams == errors ]]; then
    "$@" 2>>"$_sink"
  else
    "$@" >>"$_sink" 2>&1
  fi
}

# The logs of the state folder (voice.log, the speech server's server.log, the voice set-up's
# install.log) are appended to for as long as Corvane is used: one that has grown past LOG_LIMIT
# bytes is cut back to the lines that begin in its last LOG_KEEP bytes.
LOG_LIMIT=$((1024 * 1024))
LOG_KEEP=$((512 * 1024))

# bound_logs: cuts back each log past LOG_LIMIT (cut_log); only regular files, never through a
# link (that would rewrite a file outside the state folder). Two commands that meet take turns on
# .logs.lock, and the second finds the log cut already; one that cannot take it at once leaves the
# cut to the other. One find, and nothing more while no log is that large.
bound_logs() {
  local files=()
  mapfile -d '' files < <(find "$LOG" "$STATE/server.log" "$STATE/install.log" -maxdepth 0 -type f \
    -size +"$LOG_LIMIT"c -print0 2>/dev/null)
  ((${#files[@]})) || return 0
  {
    (
      flock -n 9 || exit 0
      mapfile -d '' files < <(find "${files[@]}" -maxdepth 0 -type f -size +"$LOG_LIMIT"c -print0 2>/dev/null)
      local file
      for file in "${files[@]}"; do cut_log "$file"; done
    ) 9<>"$STATE/.logs.lock"
  } 2>/dev/null
  return 0
}

# cut_log FILE: FILE keeps the lines that begin in its last LOG_KEEP bytes (the byte before them
# tells whether the first begins right there); a last line longer than that goes too. Rewritten in
# place, the same file: the speech server and a voice set-up in the background hold the log open
# for appending and go on writing at its new end (a file put in its place by a rename would take
# none of their lines). The bytes go through a file, never through the shell's memory. (A line
# another process writes in the moment between the copy and the rewrite is lost.)
cut_log() {
  local tmp
  tmp=$(mktemp "$STATE/.log.XXXXXX") || return 1
  if tail -c $((LOG_KEEP + 1)) -- "$1" | tail -n +2 >"$tmp"; then
    cat -- "$tmp" >"$1"
  fi
  rm -f -- "$tmp"
}

# unwritten_why VAR FILE: sets VAR to why FILE could not be written, for a message: the state
# folder (or FILE's own folder) is missing, as the state folder is when it could not be made
# (something that is no folder stands at its path or above it); else something but a file stands
# at FILE's name (a folder), or most likely the disk is full.
unwritten_why() {
  local _folder=${2%/*}
  if [[ (-e $2 || -L $2) && ! -f $2 ]]; then
    printf -v "$1" '%s is not a regular file' "$2"
  elif [[ -d $_folder ]]; then
    printf -v "$1" '%s' "is the disk full?"
  elif [[ $2 == "$STATE"/* && ! -d $STATE ]]; then
    printf -v "$1" '%s' "the state folder could not be made"
  elif [[ -e $_folder || -L $_folder ]]; then
    printf -v "$1" '%s is not a folder' "$_folder"
  else
    printf -v "$1" 'the folder %s is missing' "$_folder"
  fi
}

# die_unwritten WHAT FILE CONSEQUENCE: ends the command: "WHAT in FILE's folder (why): CONSEQUENCE".
die_unwritten() {
  local why
  unwritten_why why "$2"
  die "$1 in ${2%/*} ($why): $3"
}
if [[ -n $FORMER_STATE_TOLD ]]; then
  log "$FORMER_STATE_TOLD"
  printable FORMER_STATE_TOLD "$FORMER_STATE_TOLD"
  printf 'voice.sh: %s.\n' "$FORMER_STATE_TOLD" >&2
fi

# write_atomically FILE [TEXT]: replaces FILE with TEXT (no line end added), else with the content
# of standard input, in one rename. A symbolic link stays: its target is replaced, from a new file
# beside it, but only when the link ends at a regular file of this account. Anything else there or
# at the link's end (a device, a FIFO, a socket, a folder, a link that leads nowhere, another
# account's file) is refused with a message on standard error and in the log, and nothing changes:
# renaming over it would replace a device node or a FIFO with a plain file, wherever it lies. The
# new file keeps the old one's permissions. A file that cannot be written (its folder is missing, the
# disk is full) is said the same way, in the script's words alone.
write_atomically() {
  local file=$1 tmp shown=$1 why=""
  if [[ -L $file ]]; then
    if file=$(readlink -e -- "$1"); then
      shown="$1 (a link to $file)"
    else
      why="is a link that leads to no file"
    fi
  fi
  if [[ -n $why ]]; then
    :
  elif [[ -e $file && ! -f $file ]]; then
    why="is not a regular file"
  elif [[ -e $file && ! -O $file ]]; then
    why="is not a file of this account"
  else
    tmp=${file%/*}/.tmp.$$.$RANDOM
    if { if (($# > 1)); then printf '%s' "$2" 2>/dev/null >"$tmp"; else cat 2>/dev/null >"$tmp"; fi; } &&
      { [[ ! -e $file ]] || chmod --reference="$file" -- "$tmp" 2>/dev/null; } && mv -fT -- "$tmp" "$file" 2>/dev/null; then
      return 0
    fi
    rm -f -- "$tmp"
    unwritten_why why "$file"
    why="could not be written ($why)"
  fi
  left_as_it_is "$shown" "$why"
}

# left_as_it_is FILE WHY: says on standard error and in the log that FILE is left as it is and why
# ("is not a regular file", "could not be written (...)"); fails.
left_as_it_is() {
  complain "$1 $2: it is left as it is"
}

# complain MESSAGE: says MESSAGE on standard error and in the log; fails.
complain() {
  local message
  printable message "$1"
  printf 'voice.sh: %s\n' "$message" >&2
  log "$1"
  return 1
}

# write_agent_file FILE [TEXT]: write_atomically for an agent's own settings file, which a user may
# keep behind a link into a dotfiles folder not filled yet: a link that leads to no file, in a
# folder that exists, gets its target made as a new file of this account. Anything else goes as
# write_atomically has it.
write_agent_file() {
  local file=$1 target
  if [[ -L $file && ! -e $file ]] && target=$(readlink -m -- "$file") && [[ -d ${target%/*} && ! -L $target ]]; then
    file=$target
  fi
  write_atomically "$file" "${@:2}"
}

# Replaces `file` with the given text (no line end added) in one rename; fails without a word
# where it cannot (the caller says what that costs, if anything). A folder at its name stays as it
# is (mv -T renames over no folder, nor into one).
write_text() {
  local file=$1 tmp=${1%/*}/.tmp.$$.$RANDOM
  if printf '%s' "$2" 2>/dev/null >"$tmp" && mv -fT -- "$tmp" "$file" 2>/dev/null; then
    return 0
  fi
  rm -f -- "$tmp"
  return 1
}

# The speaker's own state files (.speaker, .island, thinking, the stream's marks, ...):
# write_in_place FILE [TEXT [CONSEQUENCE]] makes FILE hold TEXT (nothing, without it) in place, in
# one short write with no process start; a reader finds it as it was or as it is now. Where FILE
# cannot be written (something but a file stands at its name, the disk is full), unkept_state FILE
# [CONSEQUENCE] says so in the log in one line ("FILE is not a regular file: the reading goes on
# without it", or CONSEQUENCE after the colon), and the reading goes on without it. Both fail then.
write_in_place() {
  { printf '%s' "${2:-}" >"$1"; } 2>/dev/null || unkept_state "$1" "${3:-}"
}

unkept_state() {
  local why
  unkept_why why "$1"
  log "$1 $why: ${2:-the reading goes on without it}"
  return 1
}

# unkept_why VAR FILE: sets VAR to why FILE was not written: "is not a regular file" where
# something else stands at its name, else "could not be written (why)".
unkept_why() {
  local _why
  if [[ -e $2 && ! -f $2 ]]; then
    _why="is not a regular file"
  else
    unwritten_why _why "$2"
    _why="could not be written ($_why)"
  fi
  printf -v "$1" '%s' "$_why"
}

# The stop hook's writes in two halves. stage_text FILE TEXT writes TEXT to a new file beside FILE
# at once (a full disk fails here, while the agent still waits for the hook, and the new file's
# time is the moment of writing); land_staged later puts the staged files in place, in the order
# they were staged, from the hook's forked part: the rename is a process start (mv), which the
# agent then does not wait for. stage_removal FILE stages FILE's removal. A staged file never
# replaces a newer one that another hook put there meanwhile, nor goes into a folder at its name
# (land_staged then fails; landed says so). stage_text fails without a word (the stop hook says
# that the reply could not be saved, and why).
STAGED=()
stage_removal() {
  STAGED+=("" "$1")
}

stage_text() {
  local tmp=${1%/*}/.tmp.$$.$RANDOM
  if printf '%s' "$2" 2>/dev/null >"$tmp"; then
    STAGED+=("$tmp" "$1")
    return 0
  fi
  rm -f -- "$tmp"
  return 1
}

land_staged() {
  local i new file status=0
  for ((i = 0; i < ${#STAGED[@]}; i += 2)); do
    new=${STAGED[i]} file=${STAGED[i + 1]}
    if [[ -z $new ]]; then
      rm -f -- "$file"
    elif [[ -e $file && $file -nt $new ]]; then
      rm -f -- "$new"
    elif ! mv -fT -- "$new" "$file" 2>/dev/null; then
      rm -f -- "$new"
      status=1
    fi
  done
  STAGED=()
  return "$status"
}

# stamp_staged_text MICROSECONDS: the staged text of a reply (its .txt) takes that moment as its
# time, to the microsecond. The app orders replies by their texts' times and readings that meet
# are ordered by the moment their reply was written (READING_ASKED): with the one time both agree,
# also for replies written within one tick of the file system's clock. Nothing when unset; a text
# that cannot be touched keeps the time it was written at.
stamp_staged_text() {
  [[ $1 =~ ^[0-9]{7,}$ ]] || return 0
  local i stamp
  printf -v stamp '@%s.%s' "${1:0:${#1}-6}" "${1:${#1}-6}"
  for ((i = 0; i < ${#STAGED[@]}; i += 2)); do
    [[ -n ${STAGED[i]} && ${STAGED[i + 1]} == *.txt ]] && touch -m -d "$stamp" -- "${STAGED[i]}" 2>/dev/null
  done
  return 0
}

# discard_staged: the staged files go; nothing is put in place.
discard_staged() {
  local i
  for ((i = 0; i < ${#STAGED[@]}; i += 2)); do
    [[ -z ${STAGED[i]} ]] || rm -f -- "${STAGED[i]}"
  done
  STAGED=()
}

STATE_FILE_LIMIT=$((1024 * 1024)) # bytes of a state file that a reader takes at most

# read_regular VAR FILE [LIMIT]: sets VAR to the content of FILE (through links) without a process
# start, when it is a regular file that can be read, holds at most LIMIT bytes (default
# STATE_FILE_LIMIT) and no NUL byte; otherwise VAR is empty and it fails. Anything else at the path
# is never opened: a FIFO would block the reader for ever (no signal ends an open that waits for a
# writer), a device may never end. At most LIMIT + 1 bytes are read: the read stops at the first
# NUL or past the limit, and only a read that meets the file's end counts.
read_regular() {
  local _content=""
  printf -v "$1" '%s' ""
  [[ -f $2 && -r $2 ]] || return 1
  { IFS= read -r -d '' -n $((${3:-$STATE_FILE_LIMIT} + 1)) _content <"$2"; } 2>/dev/null && return 1
  printf -v "$1" '%s' "$_content"
}

# A trap that runs while the shell waits in `read -t` meets that wait's time limit once it is
# done (bash 5.2): a `read` in the trap loses the limit, and a trap that outlasts it aborts the
# shell ("longjmp causes uninitialized stack frame") half way through its work. So a stop that
# comes during such a wait is only noted: STOP_PENDING holds the command that stops, and the
# wait's end runs it.
TIMED_READ=0
STOP_PENDING=()
IN_BACKGROUND="" # set in the forked subshell of in_background
READING_ASKED="" # the moment the stop hook wrote its reply (microseconds), for speak
stop_if_asked() {
  ((${#STOP_PENDING[@]})) || return 0
  local stop=("${STOP_PENDING[@]}")
  STOP_PENDING=()
  "${stop[@]}"
}

# A pause without starting a process (the speaker polls often).
nap() {
  [[ -n ${NAP_FD:-} ]] || exec {NAP_FD}<> <(:)
  TIMED_READ=1
  read -r -t "$1" -u "$NAP_FD" _ 2>/dev/null
  TIMED_READ=0
  stop_if_asked
  return 0
}

# split_words ARRAY TEXT: ARRAY holds the words of TEXT's first line, split at blanks as
# `read -r -a ARRAY <<<TEXT` splits them, without that here-string's pipe, which `read` takes a
# byte a system call.
split_words() {
  local -n _words=$1
  local IFS=$' \t\n'
  local -
  set -f
  # shellcheck disable=SC2206  # split on purpose; patterns are not expanded (set -f)
  _words=(${2%%$'\n'*})
}

# take_input VAR NAME LIMIT WHAT CONSEQUENCE: standard input, up to LIMIT bytes, into a new file
# .NAME.XXXXXX of the state folder, whose path VAR is set to. Where the input is longer, or the file
# cannot be made or written whole (the state folder could not be made, the disk is full), the file
# goes and the command ends saying so: "WHAT is larger than LIMIT bytes", or "WHAT could not be kept
# in <folder> (why): CONSEQUENCE".
take_input() {
  local _file="" _size
  if _file=$(mktemp "$STATE/.$2.XXXXXX" 2>/dev/null) && head -c $(($3 + 1)) 2>/dev/null >"$_file" &&
    _size=$(stat -c %s -- "$_file" 2>/dev/null); then
    if ((_size <= $3)); then
      printf -v "$1" '%s' "$_file"
      return 0
    fi
    rm -f -- "$_file"
    die "$4 is larger than $3 bytes"
  fi
  [[ -z $_file ]] || rm -f -- "$_file"
  die_unwritten "$4 could not be kept" "$STATE/.$2" "$5"
}

valid_key() {
  [[ $1 =~ ^[A-Za-z0-9._-]{1,128}$ && $1 != . && $1 != .. ]]
}

# key_from VAR TEXT: sets VAR to TEXT made a reply key (characters outside [A-Za-z0-9._-] become
# "-"); fails when nothing usable is left.
key_from() {
  local _key
  _key=${2:0:128}
  _key=${_key//[^A-Za-z0-9._-]/-}
  while [[ $_key == .* ]]; do _key=${_key#.}; done
  valid_key "$_key" && printf -v "$1" '%s' "$_key"
}

is_level() {
  local word
  for word in "${LEVELS[@]}"; do [[ $1 == "$word" ]] && return 0; done
  return 1
}

is_number() {
  [[ $1 =~ ^[0-9]+(\.[0-9]+)?$ ]]
}

# number_within VALUE LOW HIGH: the numbers (as is_number takes them) compare LOW <= VALUE <= HIGH,
# to nine decimal places, without a process start.
number_within() {
  local n whole fraction scaled=()
  for n; do
    whole=${n%%.*} fraction=""
    [[ $n == *.* ]] && fraction=${n#*.}
    while [[ $whole == 0?* ]]; do whole=${whole#0}; done
    ((${#whole} <= 9)) || return 1
    fraction=${fraction:0:9}
    while ((${#fraction} < 9)); do fraction+=0; done
    scaled+=($((10#$whole * 1000000000 + 10#$fraction)))
  done
  ((scaled[0] >= scaled[1] && scaled[0] <= scaled[2]))
}

# ---------------------------------------------------------------------------------------------
# config: KEY=VALUE lines, values quoted as printf %q does, one line per key, replaced atomically
# under a lock so that concurrent commands never lose each other's settings.

# config_value VAR KEY [FALLBACK]: sets VAR to the setting (no subshell: the hook path reads
# several settings).
config_value() {
  config_value_in "$STATE/config" "$@"
}

# config_value_in FILE VAR KEY [DEFAULT]: config_value for the settings in FILE.
config_value_in() {
  local _file=$1 _key=$3 _line _value=${4:-} _found=0 _text _lines=()
  shift
  # (Only a regular file of a bounded size: see read_regular.)
  if read_regular _text "$_file" && [[ -n $_text ]]; then
    mapfile -t _lines <<<"${_text%$'\n'}"
    for _line in "${_lines[@]}"; do
      # (A file saved with CRLF line ends: the CR is no part of the value.)
      _line=${_line%$'\r'}
      if [[ $_line == "$_key="* ]]; then
        _value=${_line#"$_key="}
        _found=1
      fi
    done
  fi
  if ((_found)); then
    [[ $_value == "''" ]] && _value=""
    _value=${_value//\\/}
  fi
  printf -v "$1" '%s' "$_value"
}

config_get() {
  local value
  config_value value "$@"
  printf '%s' "$value"
}

config_set() {
  config_set_all "$1" "$2"
}

# config_set_all KEY VALUE [KEY VALUE ...]: several settings in one replacement of the file.
config_set_all() {
  local key pattern="" lines="" quoted
  (($# % 2 == 0)) || die "config_set_all takes key and value pairs"
  while (($#)); do
    key=$1
    [[ $key =~ ^[A-Z][A-Z0-9_]*$ ]] || die "bad setting name: $key"
    printf -v quoted '%q' "$2"
    pattern+=${pattern:+|}$key
    lines+=$key=$quoted$'\n'
    shift 2
  done
  # Lock files are opened for reading and writing (<>), here and everywhere: such an open never
  # waits, where one for writing alone would wait for ever on a FIFO left at the lock's name.
  if ! { : <>"$STATE/.config.lock"; } 2>/dev/null; then
    local why="its lock $STATE/.config.lock could not be opened"
    [[ -d $STATE ]] || unwritten_why why "$STATE/config"
    left_as_it_is "$STATE/config" "could not be written ($why)"
    return
  fi
  (
    # Another command that keeps the settings' lock for 10 seconds (a stuck one) leaves them as
    # they are, and that is said: the caller's change is not made. (flock ends 1 when its wait is
    # over; otherwise the file system takes no locks.)
    local taken
    flock -w 10 9 2>/dev/null
    taken=$?
    if ((taken != 0)); then
      local untaken="its lock $STATE/.config.lock could not be taken"
      ((taken == 1)) && untaken="the settings are busy: another command has held their lock $STATE/.config.lock for 10 seconds"
      left_as_it_is "$STATE/config" "could not be written ($untaken)"
      exit
    fi
    # The other settings' lines as they stand (each ended), then the new ones.
    local kept="" line settings=() text
    if [[ -e $STATE/config || -L $STATE/config ]]; then
      # Kept whole or not replaced at all (write_atomically refuses what is no regular file).
      if ! read_regular text "$STATE/config" && [[ -f $STATE/config ]]; then
        left_as_it_is "$STATE/config" "is larger than $STATE_FILE_LIMIT bytes or is no text"
        exit
      fi
      [[ -n $text ]] && mapfile -t settings <<<"${text%$'\n'}"
      for line in "${settings[@]}"; do
        [[ $line =~ ^($pattern)= ]] || kept+=$line$'\n'
      done
    fi
    write_atomically "$STATE/config" "$kept$lines"
  ) 9<>"$STATE/.config.lock"
}

config_switch() {
  local key=$1 value=${2:-} command=${1,,}
  [[ $value == on || $value == off ]] || die "${command//_/-} takes on or off"
  config_set "$key" "$value"
}

# level_value VAR: sets VAR to the reading level: "grind" while grind mode is on (just the
# outcome and the user's calls), else the level chosen.
level_value() {
  local _level
  config_value _level GRIND off
  if [[ $_level == on ]]; then
    _level=grind
  else
    config_value _level MODE summary
    is_level "$_level" || _level=summary
  fi
  printf -v "$1" '%s' "$_level"
}

level_setting() {
  local level
  level_value level
  printf '%s' "$level"
}

# ---------------------------------------------------------------------------------------------
# Replies

# One pass does all the hook's reading (the agent waits for the hook), in awk (HOOK_SCAN_AWK below)
# or, for what that one leaves, in this jq program: standard input is the hook's JSON, $chunk the
# end of the transcript (or all of it when $whole), $scanned the file it came from. It prints
# "<status> <complete> <byte lengths of the three fields>", a line end, the session id, the working
# folder and the transcript path (NULs taken out), then the reply's text and a closing "." (which
# keeps trailing line ends through a command substitution). Status: "bad" (not a JSON object;
# nothing follows), "message" (the hook's own last_assistant_message), "unscanned" ($chunk is not
# of the hook's transcript), "more" (no prompt in $chunk: more of the transcript is needed), "far"
# (no prompt in $chunk, which is the largest end read ($last): the text of the assistant messages
# in it) or "reply" (the text of the assistant messages after the last user message, Claude Code
# and Codex layouts). <complete> is true when the transcript ends with a whole line. With $known
# the hook's input was read before: standard input is not read, the three fields are empty and
# $chunk is of the hook's transcript. A text longer than $limit bytes is given only as far as its
# first $limit + 1 characters (cut_reply cuts it). With $streamed, jq reads the hook's input as it
# parses it (jq -n), not as one raw text first.
# shellcheck disable=SC2016  # a jq program: its $names are jq's
JQ_HOOK_SCAN='
  def clean: if type == "string" then gsub("\u0000"; "") else "" end;
  def role:
    if .isSidechain == true then "other"
    elif .type == "assistant" or .type == "user" then .type
    elif .type == "response_item" and .payload.type == "message" then .payload.role
    else "other" end;
  def text_of:
    (if .type == "response_item" then .payload.content else .message.content end)
    | if type == "string" then .
      elif type == "array" then [.[] | select(type == "object" and (.type == "text" or .type == "output_text")) | .text | strings] | join("\n\n")
      else "" end;
  # From the last line back to the last user message; unparsable lines (one being written) are
  # skipped. A reduce rather than label/break: in jq 1.6 a `try` swallows a `break`.
  def reply_in($lines):
    reduce range(($lines | length) - 1; -1; -1) as $i ({found: false, texts: []};
      if .found then .
      else ($lines[$i] | try fromjson catch null) as $line
        | if ($line | type) != "object" then .
          else ($line | role) as $role
            | if $role == "user" then .found = true
              elif $role == "assistant" then .texts = ([$line | text_of | select(test("\\S"))] + .texts)
              else . end
          end
      end);
  def answer($status; $complete; $fields; $text):
    ($text | if utf8bytelength > $limit then .[0:$limit + 1] else . end) as $text
    | "\($status) \($complete) \($fields | map(utf8bytelength | tostring) | join(" "))\n\($fields | add)\($text).";
  def scan($fields):
    # A tail shorter than asked for is the whole file (even if jq had to mend broken UTF-8 in it,
    # which shrinks a text by a quarter at most).
    ($whole or ($chunk | utf8bytelength) * 4 < $tail * 3) as $all
    | ($chunk | split("\n") | if $all then . else .[1:] end) as $lines
    | reply_in($lines) as $walk
    | if ($walk.found or $all or $last) | not then answer("more"; false; $fields; "")
      else answer(if $walk.found or $all then "reply" else "far" end; ($chunk == "" or ($chunk | endswith("\n")));
                  $fields; $walk.texts | join("\n\n"))
      end;
  # The hook input: the raw text, or (with $streamed: jq -n) the one JSON text of standard input.
  def hook_input:
    if $streamed | not then try fromjson catch null
    else (try [inputs] catch null) as $texts | if ($texts | length) == 1 then $texts[0] else null end
    end;
  if $known then scan(["", "", ""])
  else hook_input as $hook
    | if ($hook | type) != "object" then "bad\n"
      else [$hook.session_id, $hook.cwd, $hook.transcript_path | clean] as $fields
        | ($hook.last_assistant_message | clean) as $message
        | if $message != "" then answer("message"; true; $fields; $message)
          elif $fields[2] == "" or $scanned != $fields[2] then answer("unscanned"; false; $fields; "")
          else scan($fields)
          end
      end
  end'

# Bytes of the transcript's end that the scan reads first (the agent waits for the hook, and a
# transcript grows to tens of megabytes); a reply whose last prompt (or tool result) lies further
# back makes it read four times as much, and so on, so that the time goes with the last turn's
# length, not the transcript's, up to HOOK_TAIL_MOST: a last turn that began before that is read
# from its end that far back, and one line longer than that (its start unseen) is not read at all.
HOOK_TAIL=$((256 * 1024))
HOOK_TAIL_MOST=$((4 * 1024 * 1024))
# Bytes of a reply kept at most: far more than a writer is given (summary_prompt) or a reading says
# (SPEAK_LIMIT), so that any reply an agent really writes is kept whole. A longer one is cut and
# ends with CUT_SENTENCE, as a text cut for reading does.
REPLY_LIMIT=$((2 * 1024 * 1024))
CUT_SENTENCE="The rest is too long to read aloud."
# Bytes of the hook's input held in the shell at most; a longer input (a long
# last_assistant_message) is read by the scanners from a file, not passed through the shell.
HOOK_INPUT_HELD=$((1024 * 1024))

# The same scan as JQ_HOOK_SCAN in awk, which starts in a millisecond where jq takes tens (the agent
# waits for the hook). It reads the JSON that agents write: strings without \u escapes or control
# characters, valid UTF-8 in what it prints, no member named twice. Where a text it has to read
# holds anything else, it prints "giveup" and the hook runs jq instead; lines cut off (an open
# string, a value not closed) are skipped as jq skips them, and so are lines that jq surely
# refuses (a control character, or a character that no JSON token holds, outside a string; a
# control character in one), which this reader tells without jq. The hook's input comes on
# standard input; HOOK_SCANNED, HOOK_WHOLE, HOOK_TAIL, HOOK_LAST, HOOK_KNOWN, HOOK_LIMIT and
# HOOK_CHUNK in the environment are the scan's $scanned, $whole, $tail, $last, $known, $limit and
# the file of $chunk. Each line is split at its quotes (escaped ones marked first), so a long
# string costs no more than a short one.
# shellcheck disable=SC2016  # an awk program: its $names are awk's
HOOK_SCAN_AWK='
  # Token list of one JSON text: TT[i] the kind ("s" string, "n" number, "t" true, "f" false,
  # "z" null, or the mark itself), TV[i] the text of a string. Returns 0, 1 when the text is cut off
  # (an open string: jq rejects it too), 2 when it holds what this reader leaves to jq or 3 when jq
  # refuses it for certain.
  function lex(s,    n, P, i, q, c, u) {
    NT = 0
    # (Raw control characters are no JSON, in a string or outside.)
    if (index(s, "\001") || index(s, "\002")) return 3
    gsub(/\\\\/, "\001", s)
    gsub(/\\"/, "\002", s)
    n = split(s, P, "\"")
    if (n % 2 == 0) return 1
    for (i = 1; i <= n; i++) {
      if (i % 2 == 0) {
        if ((u = unescape(P[i])) != 1) return u
        TT[++NT] = "s"
        TV[NT] = UNESCAPED
        continue
      }
      q = P[i]
      # A character that begins no token and goes into none of the literals of jq (which take letters,
      # digits and +-.) is refused wherever it stands.
      if (q ~ /[^][ \t\r\n{}:,A-Za-z0-9+.-]/) return 3
      if (length(q) > 4096) return 2
      while (q != "") {
        if (match(q, /^[ \t\n\r]+/)) {
          q = substr(q, RLENGTH + 1)
          continue
        }
        c = substr(q, 1, 1)
        if (index("{}[]:,", c)) {
          TT[++NT] = c
          q = substr(q, 2)
        } else if (match(q, /^-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][-+]?[0-9]+)?/)) {
          TT[++NT] = "n"
          q = substr(q, RLENGTH + 1)
        } else if (substr(q, 1, 4) == "true") {
          TT[++NT] = "t"
          q = substr(q, 5)
        } else if (substr(q, 1, 5) == "false") {
          TT[++NT] = "f"
          q = substr(q, 6)
        } else if (substr(q, 1, 4) == "null") {
          TT[++NT] = "z"
          q = substr(q, 5)
        } else {
          return 2
        }
      }
    }
    return 0
  }
  # The text of a string between its quotes (escaped backslashes and quotes already marked \001 and
  # \002) into UNESCAPED. Returns 1, 2 for \u escapes (left to jq), or 3 for raw control characters
  # and unknown escapes, which jq refuses.
  function unescape(v) {
    if (v ~ /[\003-\037]/ || index(v, "\000")) return 3
    if (index(v, "\\")) {
      if (index(v, "\\u")) return 2
      gsub(/\\\//, "/", v)
      gsub(/\\b/, "\b", v)
      gsub(/\\f/, "\f", v)
      gsub(/\\n/, "\n", v)
      gsub(/\\r/, "\r", v)
      gsub(/\\t/, "\t", v)
      if (index(v, "\\")) return 3
    }
    if (index(v, "\001")) v = replaced(v, "\001", "\\")
    if (index(v, "\002")) v = replaced(v, "\002", "\"")
    UNESCAPED = v
    return 1
  }
  function replaced(v, mark, with,    A, n, i, out) {
    n = split(v, A, mark)
    out = A[1]
    for (i = 2; i <= n; i++) out = out with A[i]
    return out
  }
  # The value at token POS as node NN: KIND[id], STR[id] of a string, KID[id, key] the members
  # of an object, LEN[id] and ITEM[id, k] the items of an array. 0 on failure, with PERR as lex
  # says.
  function value(depth,    t, id, key, cid) {
    if (depth > 256) return fail(2)
    if (POS > NT) return fail(1)
    t = TT[POS++]
    id = ++NN
    KIND[id] = t
    if (t == "s") {
      STR[id] = TV[POS - 1]
      return id
    }
    if (t == "n" || t == "t" || t == "f" || t == "z") return id
    if (t == "{") {
      KIND[id] = "o"
      if (POS > NT) return fail(1)
      if (TT[POS] == "}") {
        POS++
        return id
      }
      while (1) {
        if (POS > NT) return fail(1)
        if (TT[POS] != "s") return fail(2)
        key = TV[POS++]
        if (POS > NT) return fail(1)
        if (TT[POS++] != ":") return fail(2)
        if (!(cid = value(depth + 1))) return 0
        if ((id, key) in KID) return fail(2)
        KID[id, key] = cid
        if (POS > NT) return fail(1)
        t = TT[POS++]
        if (t == "}") return id
        if (t != ",") return fail(2)
      }
    }
    if (t == "[") {
      KIND[id] = "a"
      LEN[id] = 0
      if (POS > NT) return fail(1)
      if (TT[POS] == "]") {
        POS++
        return id
      }
      while (1) {
        if (!(cid = value(depth + 1))) return 0
        ITEM[id, ++LEN[id]] = cid
        if (POS > NT) return fail(1)
        t = TT[POS++]
        if (t == "]") return id
        if (t != ",") return fail(2)
      }
    }
    return fail(2)
  }
  function fail(code) {
    PERR = code
    return 0
  }
  # Parses one JSON text; its value is node 1. Returns as lex does.
  function parse(s,    r) {
    split("", TT); split("", TV); split("", KIND); split("", STR)
    split("", KID); split("", LEN); split("", ITEM)
    NN = 0
    POS = 1
    PERR = 0
    if ((r = lex(s))) return r
    if (!value(0)) return PERR
    return POS <= NT ? 2 : 0
  }
  # jq .key: the member of object node ID (0 for null or none); leaves non-objects to jq.
  function member(id, key) {
    if (!id || KIND[id] == "z") return 0
    if (KIND[id] != "o") giveup()
    return (id, key) in KID ? KID[id, key] : 0
  }
  function is_text(id, text) { return id && KIND[id] == "s" && STR[id] == text }
  function text(id) { return id && KIND[id] == "s" ? STR[id] : "" }
  function role(    kind, payload, r) {
    if (KIND[member(1, "isSidechain")] == "t") return "other"
    kind = member(1, "type")
    if (is_text(kind, "assistant") || is_text(kind, "user")) return STR[kind]
    if (is_text(kind, "response_item")) {
      payload = member(1, "payload")
      if (is_text(member(payload, "type"), "message")) {
        r = member(payload, "role")
        if (is_text(r, "assistant") || is_text(r, "user")) return STR[r]
      }
    }
    return "other"
  }
  function text_of(    content, k, item, kind, out, n) {
    if (is_text(member(1, "type"), "response_item"))
      content = member(member(1, "payload"), "content")
    else
      content = member(member(1, "message"), "content")
    if (!content) return ""
    if (KIND[content] == "s") return STR[content]
    if (KIND[content] != "a") return ""
    out = ""
    n = 0
    for (k = 1; k <= LEN[content]; k++) {
      item = ITEM[content, k]
      if (KIND[item] != "o") continue
      kind = member(item, "type")
      if (!is_text(kind, "text") && !is_text(kind, "output_text")) continue
      item = member(item, "text")
      if (!item || KIND[item] != "s") continue
      out = n++ ? out "\n\n" STR[item] : STR[item]
    }
    return out
  }
  # jq test("\\S"): leaves text without ASCII that is not white space but with other bytes to jq
  # (its white space is Unicode).
  function shown(t) {
    if (t ~ /[^ \t\n\013\014\r\200-\377]/) return 1
    if (t ~ /[\200-\377]/) giveup()
    return 0
  }
  # Valid UTF-8, checked in pieces of about 16 KB, each ended before a byte that begins a character
  # (the match of UTF8 takes memory that grows with the text: hundreds of times its length).
  function utf8(t,    start, end, size) {
    if (t !~ /[\200-\377]/) return 1
    size = length(t)
    for (start = 1; start <= size; start = end) {
      end = start + 16384
      while (end <= size && end < start + 16388 && substr(t, end, 1) ~ /[\200-\277]/) end++
      if (substr(t, start, end - start) !~ UTF8) giveup()
    }
    return 1
  }
  function giveup() {
    printf "giveup"
    exit
  }
  # T as far as its first LIMIT + 4 bytes, without a character cut in two at the end: still more
  # than LIMIT bytes when T is, so that cut_reply cuts it.
  function bounded(t,    k, c, need) {
    if (length(t) <= LIMIT + 4) return t
    t = substr(t, 1, LIMIT + 4)
    for (k = length(t); k > length(t) - 4; k--) {
      c = substr(t, k, 1)
      if (c ~ /[\200-\277]/) continue
      need = c ~ /[\360-\367]/ ? 4 : c ~ /[\340-\357]/ ? 3 : c ~ /[\300-\337]/ ? 2 : 1
      return length(t) - k + 1 < need ? substr(t, 1, k - 1) : t
    }
    return t
  }
  function answer(status, complete, t) {
    printf "%s %s %d %d %d\n", status, complete, length(session), length(cwd), length(path)
    printf "%s%s%s%s.", session, cwd, path, t
    exit
  }
  BEGIN {
    UTF8 = "^([\001-\177]|[\302-\337][\200-\277]|\340[\240-\277][\200-\277]|" \
           "[\341-\354\356\357][\200-\277][\200-\277]|\355[\200-\237][\200-\277]|" \
           "\360[\220-\277][\200-\277][\200-\277]|[\361-\363][\200-\277][\200-\277][\200-\277]|" \
           "\364[\200-\217][\200-\277][\200-\277])*$"
    LIMIT = ENVIRON["HOOK_LIMIT"] + 0
    if (ENVIRON["HOOK_KNOWN"] != "true") {
      RS = "\001"
      input = ""
      records = 0
      while ((got = getline record) > 0) {
        records++
        input = record
      }
      if (got < 0 || records > 1 || parse(input) || KIND[1] != "o") giveup()
      input = ""
      session = text(member(1, "session_id"))
      cwd = text(member(1, "cwd"))
      path = text(member(1, "transcript_path"))
      message = bounded(text(member(1, "last_assistant_message")))
      split("", STR); split("", TV)
      utf8(session); utf8(cwd); utf8(path); utf8(message)
      if (message != "") answer("message", "true", message)
      if (path == "" || ENVIRON["HOOK_SCANNED"] != path) answer("unscanned", "false", "")
    }
    # The transcript is read line by line: one record per line costs far less in awk than one
    # record of the whole text. The last line counts as complete when it is whole JSON (a line
    # still being written is cut off): its line end alone changes nothing that is read.
    RS = "\n"
    n = 0
    bytes = 0
    while ((got = (getline record < ENVIRON["HOOK_CHUNK"])) > 0) {
      lines[++n] = record
      bytes += length(record) + 1
    }
    if (got < 0) giveup()
    all = ENVIRON["HOOK_WHOLE"] == "true" || bytes < ENVIRON["HOOK_TAIL"] + 0
    complete = "true"
    found = 0
    count = 0
    for (i = n; i >= (all ? 1 : 2) && !found; i--) {
      # (Only an object is read: jq skips any other line, whether it parses or not.)
      if (lines[i] !~ /^[ \t\r]*\{/) continue
      r = parse(lines[i])
      if (r == 2) giveup()
      if (i == n && r == 1) complete = "false"
      if (r == 1 || r == 3 || KIND[1] != "o") continue
      r = role()
      if (r == "user") {
        found = 1
      } else if (r == "assistant") {
        t = text_of()
        if (shown(t)) texts[++count] = t
      }
    }
    if (!found && !all && ENVIRON["HOOK_LAST"] != "true") answer("more", "false", "")
    # The texts in their order, joined as far as the limit (texts[1] is the last).
    reply = ""
    for (i = count; i >= 1 && length(reply) <= LIMIT + 4; i--) reply = i < count ? reply "\n\n" texts[i] : texts[i]
    reply = bounded(reply)
    utf8(reply)
    answer(found || all ? "reply" : "far", complete, reply)
  }
'

# hook_run awk|jq SCANNED WHOLE CHUNK-FILE TAIL LAST KNOWN: HOOK_SCAN_AWK or JQ_HOOK_SCAN over the
# hook's input (`payload`, or the file `payload_file` when that is set; none when KNOWN is true),
# with the last TAIL bytes of SCANNED in CHUNK-FILE. Run it only in a command substitution: it
# replaces the subshell by the program, sparing a process start.
hook_run() {
  local read=(-R -s) streamed=false
  if [[ $7 == true ]]; then
    exec </dev/null
  elif [[ -n $payload_file ]]; then
    exec <"$payload_file"
    # (awk takes seconds over one record of megabytes; jq parses it as it reads.)
    read=(-n) streamed=true
  else
    exec <<<"$payload"
  fi
  if [[ $1 == awk ]]; then
    HOOK_SCANNED=$2 HOOK_WHOLE=$3 HOOK_TAIL=$5 HOOK_CHUNK=$4 HOOK_LAST=$6 HOOK_KNOWN=$7 HOOK_LIMIT=$REPLY_LIMIT \
      exec awk "$HOOK_SCAN_AWK" 2>/dev/null
  fi
  exec jq "${read[@]}" -j --arg scanned "$2" --argjson whole "$3" --argjson tail "$5" --argjson last "$6" \
    --argjson known "$7" --argjson streamed "$streamed" --argjson limit "$REPLY_LIMIT" --rawfile chunk "$4" \
    "$JQ_HOOK_SCAN" 2>/dev/null
}

# hook_scan [TRANSCRIPT [TAIL [known]]]: reads the hook's input (see hook_run) and the last TAIL
# bytes of TRANSCRIPT (HOOK_TAIL by default; tail seeks there, so a long transcript costs no more
# than a short one) in one run of awk, or of jq where awk gives up (of jq alone for an input in
# `payload_file`); sets scan_status, complete, session, cwd, transcript and reply. With "known" the
# hook's input was read before: only the transcript is read, and session, cwd and transcript stay.
# A tail of HOOK_TAIL_MOST is the last one read ("far" instead of "more"). A failed run reads as
# "bad".
hook_scan() {
  local file=${1:-} tail=${2:-$HOOK_TAIL} known=false last=false out="" header n_session n_cwd n_path scanner words=()
  [[ ${3:-} == known ]] && known=true
  local scanners=(awk jq)
  ((tail >= HOOK_TAIL_MOST)) && last=true
  [[ -n $payload_file && $known == false ]] && scanners=(jq)
  for scanner in "${scanners[@]}"; do
    if [[ -z $file || ! -f $file || ! -r $file ]]; then
      out=$(hook_run "$scanner" "" true /dev/null "$tail" "$last" "$known")
    else
      out=$(hook_run "$scanner" "$file" false <(tail -c "$tail" -- "$file" 2>/dev/null) "$tail" "$last" "$known")
    fi
    [[ $out == *$'\n'* ]] && break
  done
  header=${out%%$'\n'*}
  split_words words "$header"
  scan_status=${words[0]:-} complete=${words[1]:-} n_session=${words[2]:-} n_cwd=${words[3]:-}
  n_path="${words[*]:4}"
  if [[ $out != *$'\n'* || $scan_status == bad || ! "$n_session $n_cwd $n_path" =~ ^[0-9]+\ [0-9]+\ [0-9]+$ ]]; then
    scan_status=bad
    return
  fi
  out=${out#*$'\n'}
  if [[ $known == false ]]; then
    session=${out:0:n_session}
    cwd=${out:n_session:n_cwd}
    transcript=${out:n_session+n_cwd:n_path}
  fi
  reply=${out:n_session+n_cwd+n_path}
  reply=${reply%.}
}

# cut_reply VAR: a reply longer than REPLY_LIMIT bytes is cut to that, at its last white space
# within its last kilobyte (looked for there alone: the shell's search takes time that grows with
# the square of the length it goes through), else where it is but never inside a UTF-8 character,
# and ends with CUT_SENTENCE.
cut_reply() {
  local -n _reply=$1
  local _text _end _cut _n _k _lead _need
  ((${#_reply} > REPLY_LIMIT)) || return 0
  _text=${_reply:0:REPLY_LIMIT}
  _end=${_text:REPLY_LIMIT-1024}
  _cut=${_end%[[:space:]]*}
  if [[ $_cut != "$_end" ]]; then
    _text=${_text:0:REPLY_LIMIT-1024+${#_cut}}
  else
    # An incomplete UTF-8 sequence at the end goes.
    _n=${#_text}
    for ((_k = 1; _k <= 4 && _k <= _n; _k++)); do
      _lead=${_text:_n-_k:1}
      [[ $_lead == [$'\x80'-$'\xbf'] ]] && continue
      _need=1
      [[ $_lead == [$'\xc0'-$'\xdf'] ]] && _need=2
      [[ $_lead == [$'\xe0'-$'\xef'] ]] && _need=3
      [[ $_lead == [$'\xf0'-$'\xf7'] ]] && _need=4
      ((_k < _need)) && _text=${_text:0:_n-_k}
      break
    done
  fi
  _reply=$_text$'\n\n'$CUT_SENTENCE
}

# Finds the agent's terminal: its tty names the reply (the controlling terminal of this process,
# from /proc: pseudo-terminals have the major numbers 136-143), its program is kept in ".app".
# agent_tty VAR sets VAR to "pts/N" (or "ttyMAJOR-MINOR"); fails without a terminal.
agent_tty() {
  local _stat _fields=() _tty _major _minor
  read -r _stat <"/proc/$$/stat" 2>/dev/null || return 1
  split_words _fields "${_stat##*) }"
  _tty=${_fields[4]:-0}
  [[ $_tty =~ ^[0-9]+$ ]] && ((_tty != 0)) || return 1
  _major=$(((_tty >> 8) & 0xfff))
  _minor=$(((_tty & 0xff) | ((_tty >> 12) & 0xfff00)))
  if ((_major >= 136 && _major <= 143)); then
    printf -v "$1" 'pts/%d' $(((_major - 136) * 256 + _minor))
  else
    printf -v "$1" 'tty%d-%d' "$_major" "$_minor"
  fi
}

# terminal_program VAR: sets VAR to the terminal program the agent runs in; fails when unknown.
terminal_program() {
  local _pid=$PPID _stat _comm _fields=() _i
  if [[ -n ${TERM_PROGRAM:-} ]]; then
    printf -v "$1" '%s' "$TERM_PROGRAM"
    return
  fi
  for ((_i = 0; _i < 16 && _pid > 1; _i++)); do
    read -r _stat 2>/dev/null <"/proc/$_pid/stat" || return 1
    _comm=${_stat#*(}
    _comm=${_comm%) *}
    case $_comm in
      gnome-terminal*|konsole|xterm|uxterm|kitty|alacritty|foot|wezterm*|tilix|xfce4-terminal|terminator|st|urxvt|mate-terminal|lxterminal|qterminal|kgx|ptyxis*)
        printf -v "$1" '%s' "$_comm"
        return 0
        ;;
    esac
    split_words _fields "${_stat##*) }"
    _pid=${_fields[1]:-1}
    [[ $_pid =~ ^[0-9]+$ ]] || return 1
  done
  return 1
}

# keep_name KEY NAME [WRITER]: replies/KEY.name says NAME, the one name the app, the island and
# the history give what KEY speaks (left as it is when it says so already). WRITER: write_text, or
# stage_text for the stop hook.
keep_name() {
  local file=$STATE/replies/$1.name old=""
  read_regular old "$file"
  [[ $old == "$2" && -f $file ]] || "${3:-write_text}" "$file" "$2"
}

# stage_changed FILE TEXT: stages FILE to say TEXT, unless it is a file that says so already.
stage_changed() {
  local old=""
  read_regular old "$1"
  [[ $old == "$2" && -f $1 ]] || stage_text "$1" "$2"
}

# store_reply KEY NAME TEXT AGENT [APP]: stages the reply's files (land_staged puts them in place);
# the .txt last: its time is the reply's. .agent names the agent the reply came from (hook_agent),
# for the island's media controls. A .name, .agent or .app that already says the same is left as it
# is. Fails when a file cannot be written (a full disk): nothing is staged then, and the .txt still
# holds the tab's previous reply.
store_reply() {
  local key=$1 name=$2 text=$3 agent=$4 app=${5:-} base=$STATE/replies/$1
  if keep_name "$key" "$name" stage_text && stage_changed "$base.agent" "$agent" && {
    if [[ -n $app ]]; then
      stage_changed "$base.app" "$app"
    elif [[ -e $base.app ]]; then
      stage_removal "$base.app"
    fi
  } && stage_text "$base.txt" "$text"; then
    return 0
  fi
  discard_staged
  return 1
}

# hook_agent VAR TRANSCRIPT: sets VAR to the agent a stop hook comes from, as the place of its
# transcript tells: "Codex" for one in Codex's home ($CODEX_HOME, else ~/.codex), where Codex keeps
# its sessions; else "Claude Code" (whose transcripts are in ~/.claude/projects), also for a hook
# that names no transcript.
hook_agent() {
  local _home=${CODEX_HOME:-$HOME/.codex}
  if [[ -n $2 && $2 == "${_home%/}/"* ]]; then
    printf -v "$1" '%s' Codex
  else
    printf -v "$1" '%s' "Claude Code"
  fi
}

# landed COMMAND [ARGUMENTS...]: puts the stop hook's staged reply in place, then runs the command
# (nothing when the reply could not be put in place). The former state folder is brought over
# first (before the reply, which comes over a former one of its tab), saying in the log what could
# not come over; then the state folder is made private and the logs are kept within their bound.
landed() {
  bring_former_state
  [[ -z $FORMER_STATE_TOLD ]] || log "$FORMER_STATE_TOLD"
  private_state
  bound_logs
  stamp_staged_text "$READING_ASKED"
  if ! land_staged; then
    log "the reply could not be put in place in $STATE/replies: it is not read"
    return 1
  fi
  bound_replies
  "$@"
}

REPLIES_KEEP=200 # replies kept: the last one of each terminal, or of each agent session without one

# bound_replies: each terminal keeps one reply, but an agent without a terminal gets a key of its
# session, a new one each time. Past REPLIES_KEEP replies (and a tenth more) the oldest go, with
# their .name, .app, .agent and .heard, down to REPLIES_KEEP; the one lastsrc names (the app's played
# card, what `more` reads) stays. A glob, and nothing more while there are not that many.
bound_replies() {
  local texts=("$STATE"/replies/*.txt) last="" old=() entry file
  ((${#texts[@]} > REPLIES_KEEP + REPLIES_KEEP / 10)) || return 0
  read_regular last "$STATE/lastsrc"
  last=${last%%$'\n'*}
  mapfile -d '' old < <(find "$STATE/replies" -maxdepth 1 -type f -name '*.txt' -printf '%T@ %p\0' 2>/dev/null |
    sort -z -n -r | tail -z -n +$((REPLIES_KEEP + 1)))
  texts=()
  for entry in "${old[@]}"; do
    file=${entry#* }
    [[ $file == "$last" ]] || texts+=("$file" "${file%.txt}".{name,app,agent,heard})
  done
  ((${#texts[@]} == 0)) || rm -f -- "${texts[@]}"
}

auto_reading() {
  local auto mode
  config_value auto AUTO on
  config_value mode MODE summary
  [[ $auto != off && $mode != off && ! -e $STATE/mic ]]
}

cmd_stop_hook() {
  local payload="" payload_file="" scan_status="" complete="" session="" cwd="" transcript="" reply="" guess=""
  local wait_limit deadline size
  mark_time hook
  IFS= read -r -d '' -N $((HOOK_INPUT_HELD + 1)) payload
  # The transcript's path as it most often stands, so that its end is read in the same jq run; the
  # run itself checks it against the parsed input. Not needed when the hook brings the message.
  if [[ ! $payload =~ \"last_assistant_message\"[[:space:]]*:[[:space:]]*\"[^\"] &&
    $payload =~ \"transcript_path\"[[:space:]]*:[[:space:]]*\"([^\"\\]*)\" ]]; then
    guess=${BASH_REMATCH[1]}
  fi
  if ((${#payload} > HOOK_INPUT_HELD)); then
    # A long input: the scanners read it from a file (up to INPUT_LIMIT bytes). mktemp makes the
    # file new (exclusively, mode 600: nothing planted at its name is followed or written through)
    # and it is removed at once, once descriptors to write and to read it are open: whichever way
    # the hook ends (a failure, a signal), nothing of the input stays in the state folder.
    local kept input_fd="" write_fd=""
    # shellcheck disable=SC2094  # one descriptor writes the file, the other reads it afterwards
    kept=$(mktemp -- "$STATE/.hook-input.$$.XXXXXX" 2>/dev/null) &&
      exec {input_fd}<"$kept" {write_fd}>>"$kept"
    [[ -z ${kept:-} ]] || rm -f -- "$kept"
    [[ -n $write_fd ]] || die "stop-hook: the hook's input could not be kept in $STATE"
    payload_file=/dev/fd/$input_fd
    if ! { printf '%s' "$payload" && head -c $((INPUT_LIMIT + 1 - ${#payload})); } >&"$write_fd" ||
      ! size=$(stat -L -c %s -- "$payload_file"); then
      die "stop-hook: the hook's input could not be kept in $STATE (is the disk full?)"
    fi
    exec {write_fd}>&-
    payload=""
    ((size <= INPUT_LIMIT)) || die "stop-hook: the hook's input is larger than $INPUT_LIMIT bytes"
  fi
  hook_scan "$guess"
  [[ -z $payload_file ]] || exec {input_fd}<&-
  [[ $scan_status != bad ]] || die "stop-hook: the hook's input is not a JSON object"

  if [[ $scan_status != message ]]; then
    [[ -n $transcript ]] || die "stop-hook: the hook's input names no transcript"
    [[ -f $transcript && -r $transcript ]] || die "stop-hook: cannot read the transcript $transcript"
    wait_limit=${VOICE_TRANSCRIPT_WAIT:-3}
    is_number "$wait_limit" || wait_limit=3
    deadline=$((SECONDS + ${wait_limit%.*}))
    # The agent may run its hook before the reply's last lines reach the transcript: wait for an
    # answer after the last prompt, in a file that ends with a whole line. No prompt in the end
    # read: four times as much of it, until the whole file or HOOK_TAIL_MOST has been read. No
    # prompt and no answer even there: nothing is awaited.
    local tail=$HOOK_TAIL
    while :; do
      [[ $scan_status == unscanned ]] && hook_scan "$transcript" "$tail" known
      while [[ $scan_status == more ]]; do
        tail=$((tail * 4))
        ((tail < HOOK_TAIL_MOST)) || tail=$HOOK_TAIL_MOST
        hook_scan "$transcript" "$tail" known
      done
      [[ $scan_status == bad ]] && die "stop-hook: the hook's input is not a JSON object"
      [[ -n $reply && $complete == true ]] && break
      [[ $scan_status == far && $reply != *[![:space:]]* ]] && break
      ((SECONDS >= deadline)) && break
      nap 0.1
      scan_status=unscanned
    done
    if [[ $scan_status == far ]]; then
      local far="the last $((HOOK_TAIL_MOST >> 20)) MB of $transcript hold no prompt"
      if [[ $reply != *[![:space:]]* ]]; then
        far="stop-hook: $far and no answer (a line longer than that is not read): nothing is read"
        log "$far"
        die "$far"
      fi
      log "$far: the reply is read from the answers in them"
    fi
  fi
  [[ $reply == *[![:space:]]* ]] || exit 0
  if ((${#reply} > REPLY_LIMIT)); then
    log "the reply is longer than $REPLY_LIMIT bytes: it is kept cut there"
    cut_reply reply
  fi

  local key name app="" agent
  hook_identity "$session" "$cwd"
  hook_agent agent "$transcript"
  terminal_program app
  if ! store_reply "$key" "$name" "$reply" "$agent" "$app"; then
    log "reply $key from $name could not be saved in $STATE/replies: it is not read"
    die_unwritten "stop-hook: the reply could not be saved" "$STATE/replies/$key.txt" "it is not read"
  fi
  # Its reading counts from the moment the reply was written (see speaker_main), just after its
  # text, as the app orders replies by that text's time; not from when the background reading
  # starts, which may come after that of a reply stored later.
  READING_ASKED=${EPOCHREALTIME/[.,]/}
  log "reply $key from $name stored"
  # The agent waits for the hook: what follows the stored reply (the reading's or the alert's
  # start) runs in a forked subshell, and the hook returns at once. A reading without a voice is
  # still said on the hook's standard error, with status 1 (file tests only: no process start).
  # The staged reply is put in place there too (landed), before anything reads it.
  if ! auto_reading; then
    # Not read aloud: a reply that asks the user something is still said to wait for them.
    if ends_with_question "$reply"; then
      in_background landed alert "$key" "$name" "asks a question"
    else
      in_background landed :
    fi
    exit 0
  fi
  if ! voice_ready text quick; then
    landed :
    exit 1
  fi
  local level
  level_value level
  in_background landed speak text "$STATE/replies/$key.txt" "$level" "$key" "$name"
}

# in_background COMMAND [ARGUMENTS...]: runs the command in a forked subshell in a process group of
# its own (an interrupt of the agent's group does not reach it), its output going to the log, and
# returns at once; with VOICE_WAIT=1 it runs in the foreground.
in_background() {
  if [[ ${VOICE_WAIT:-} == 1 ]]; then
    "$@"
    return
  fi
  set -m
  # shellcheck disable=SC2030  # meant for the subshell alone
  (IN_BACKGROUND=1; logged "$@") </dev/null &
  set +m
}

# hook_identity SESSION CWD: sets `key` (the agent's terminal, else its session) and `name` (the
# project: the last folder of CWD) of the tab a hook comes from.
hook_identity() {
  local tty=""
  agent_tty tty
  key_from key "${tty:-$1}" || key=reply
  name=${2%/}
  name=${name##*/}
  # One line, as .name and the reading's notes (.speech/meta) keep it, shown as it is written
  # (control characters as blanks, as the alert hook's input has them).
  printable name "$name" " "
  [[ -n $name ]] || name=Claude
}

# ---------------------------------------------------------------------------------------------
# Alerts ("Tell me when a tab needs me", ALERTS): one short spoken line, "<project> waits for your
# OK", "... has a plan" or "... asks a question", when an agent waits for the user: Claude Code's
# permission prompt (its Notification hook), a plan it presents or a question it puts (its
# PreToolUse hook for ExitPlanMode and AskUserQuestion), and, while replies are not read aloud, a
# reply of either agent that ends with a question. An alert waits for a reading in progress to
# end instead of cutting it short; it marks no reply heard, adds no history line and leaves what
# `more` reads next as it was. Not while the user talks (`mic`).

ALERT_TOOLS='ExitPlanMode|AskUserQuestion'
ALERT_QUIET=15 # seconds in which a second alert of the same tab is not said (a plan also asks for permission)
ALERT_WAIT=300 # seconds an alert waits for a reading in progress

cmd_alert_hook() {
  local input="" setting fields=() what="" key name
  config_value setting ALERTS on
  [[ $setting != off ]] || exit 0
  IFS= read -r -d '' -N "$INPUT_LIMIT" input
  mapfile -t fields < <(jq -r '[.hook_event_name, .notification_type, .tool_name, .message, .session_id, .cwd]
    | map(if type == "string" then gsub("[[:cntrl:]]"; " ") else "" end) | .[]' <<<"$input" 2>/dev/null)
  ((${#fields[@]} == 6)) || exit 0
  case ${fields[0]} in
    PreToolUse)
      case ${fields[2]} in
        ExitPlanMode) what="has a plan" ;;
        AskUserQuestion) what="asks a question" ;;
      esac
      ;;
    Notification)
      # Older versions of Claude Code give no type; their permission prompt says "permission".
      if [[ ${fields[1]} == permission_prompt || (-z ${fields[1]} && ${fields[3],,} == *permission*) ]]; then
        what="waits for your OK"
      fi
      ;;
  esac
  [[ -n $what ]] || exit 0
  hook_identity "${fields[4]}" "${fields[5]}"
  alert "$key" "$name" "$what"
  exit 0
}

# ends_with_question TEXT: the text's last words (Markdown marks and closing quotes aside) end
# with a question mark. Only its last kilobyte is looked at (the stop hook asks it of replies of
# megabytes, and the shell's search goes through all it is given).
ends_with_question() {
  local text=$1
  ((${#text} <= 1024)) || text=${text:${#text}-1024}
  text=${text%"${text##*[![:space:]]}"}
  while [[ $text == *[\*_\`\"\'\)] ]]; do text=${text%?}; done
  [[ $text == *\? ]]
}

# alert KEY NAME WHAT: says "NAME WHAT." for the tab KEY, in the background. The time of the tab's
# last alert (epoch seconds) is kept in .alerts/KEY.said, read without a process start: a stop hook
# whose reply asks a question comes here while the agent waits.
alert() {
  local key=$1 name=$2 what=$3 setting mark said=""
  config_value setting ALERTS on
  [[ $setting != off && ! -e $STATE/mic ]] || return 0
  [[ -d $STATE/.alerts ]] || mkdir -p -- "$STATE/.alerts" 2>/dev/null
  mark=$STATE/.alerts/$key
  [[ -f $mark.said ]] && read -r said 2>/dev/null <"$mark.said"
  if [[ $said =~ ^[0-9]+$ ]] && ((EPOCHSECONDS - said < ALERT_QUIET)); then
    return 0
  fi
  # The text is what is read: one that cannot be kept (a full disk) is not said, and the hook fails.
  if ! write_text "$mark.txt" "$name $what."$'\n'; then
    local why
    unkept_why why "$mark.txt"
    complain "alert: $mark.txt $why: \"$name $what.\" is not said"
    exit 1
  fi
  write_text "$mark.said" "$EPOCHSECONDS"$'\n' || unkept_state "$mark.said" "the same alert may be said again at once"
  log "alert: $name $what"
  speak alert "$mark.txt" full "$key" "$name"
}

# exported_voice_folder: whether the model folder is an exported or demo voice: manifest.json
# beside base/, fast/ and decoder/ (the server then speaks with it as it is, fetching nothing).
exported_voice_folder() {
  [[ -f $MODELS/manifest.json && -d $MODELS/base && -d $MODELS/fast && -d $MODELS/decoder ]]
}

# voice_missing [quick]: true when the speech server could not get a voice: the model folder holds
# none (neither an exported or demo voice, manifest.json beside base/, fast/ and decoder/, nor a
# finished download, whose manifest.json is written last) and no pinned model set names one to
# download (VOCASTRAND_RIVARU_V3_PINS). An exported or demo voice counts only when every file its
# manifest lists is there with the size listed (the server refuses the voice otherwise, before it
# speaks a word); `missing_file` then names the first that is not, with what is wrong with it.
# With "quick" only files are tested, the listed ones not (no process start: the stop hook's part
# that the agent waits for; the reading checks them all before it speaks). The listed files are
# checked once a process (VOICE_FILES_MISSING): a reading, or one of the app's questions, asks
# more than once, and nothing here changes the voice folder and then asks again.
voice_missing() {
  missing_file=""
  if exported_voice_folder; then
    [[ ${1:-} == quick ]] && return 1
    if [[ -z ${VOICE_FILES_MISSING+set} ]]; then
      voice_files_complete
      VOICE_FILES_MISSING=$missing_file
    fi
    missing_file=$VOICE_FILES_MISSING
    [[ -n $missing_file ]]
    return
  fi
  local manifest
  for manifest in "$MODELS"/rivaru-82m-coreml/ANE-v3/*/en/manifest.json; do
    [[ -f $manifest ]] && return 1
  done
  [[ -n ${VOCASTRAND_RIVARU_V3_PINS:-} ]] && return 1
  return 0
}

# What voice_files_complete set missing_file to ("" when every file is there), once it ran in this
# process; unset until then (never taken from the environment).
unset VOICE_FILES_MISSING

# voice_files_complete: whether every file that the exported voice's manifest.json lists ("files":
# [{"path", "bytes"}, ...]) is a file of that size in the model folder, as the server checks them;
# sets `missing_file` to the first that is not ("voices/af_heart.bin is missing"), or to what is
# wrong with the manifest itself. A path outside the folder (absolute, with a "." or ".." part)
# counts as missing: the server refuses it. Two process starts (jq, stat).
voice_files_complete() {
  local manifest_files=() sizes=() entry path i
  mapfile -t manifest_files < <(jq -r 'if (.files | type) == "array" and all(.files[]; (.path | type) == "string"
      and (.bytes | type) == "number") then .files[] | "\(.bytes) \(.path)" else "bad" end' \
    -- "$MODELS/manifest.json" 2>/dev/null)
  if ((${#manifest_files[@]} == 0)) || [[ ${manifest_files[0]} == bad ]]; then
    missing_file="manifest.json does not list the voice's files"
    return 1
  fi
  local paths=()
  for entry in "${manifest_files[@]}"; do
    path=${entry#* }
    if [[ -z $path || $path == /* || /$path/ == */./* || /$path/ == */../* || $path == *\\* ]]; then
      missing_file="$path (a path outside the voice folder) is missing"
      return 1
    fi
    paths+=("$MODELS/$path")
  done
  mapfile -t sizes < <(stat -L -c '%F %s' -- "${paths[@]}" 2>/dev/null)
  for i in "${!manifest_files[@]}"; do
    path=${manifest_files[i]#* }
    # (stat leaves out what it cannot find: the lines of the rest move up, and no longer match.)
    if [[ ! -f ${paths[i]} ]]; then
      missing_file="$path is missing"
      return 1
    fi
    if [[ ${sizes[i]:-} != "regular file ${manifest_files[i]%% *}" && ${sizes[i]:-} != "regular empty file ${manifest_files[i]%% *}" ]]; then
      missing_file="$path is not the size its manifest gives (${manifest_files[i]%% *} bytes)"
      return 1
    fi
  done
  return 0
}

KEY_LIMIT=4096
# read_key PROVIDER: sets `key` to the provider's stored key: the first line of its key file (its
# first KEY_LIMIT bytes at most), one CR at its end taken off (a key saved with a CRLF line end);
# fails when there is none, and a line that is empty or holds a blank or another control character
# is none (a file of blanks and line ends holds no key).
read_key() {
  local file=$STATE/$1.key
  key=""
  [[ -f $file ]] && { IFS= read -r -n "$KEY_LIMIT" key <"$file" || :; }
  key=${key%$'\r'}
  [[ -n $key && $key != *[[:space:][:cntrl:]]* ]]
}

# cloud_key_stored: whether a key that can pay for the cloud voice is stored, as read_key takes it,
# so that the engine chosen and the voice that reads agree on it (not whether it is usable: the
# speaker finds that out).
cloud_key_stored() {
  local key
  read_key openrouter || read_key voicetime
}

# chosen_engine VAR [quick]: sets VAR to the voice that reads: the engine stored (ENGINE, rivaru or
# cloud); with none stored (or one this version does not have), the cloud voice when a key can pay
# for it, else the voice on this computer when it is there, else the cloud voice (which asks for a
# key). The app shows the same engine as chosen. A stored "cloud" without a key still reads with the
# local voice when it is there (cloud_choice), and the app says that voice reads. "quick": whether
# the voice is there is told by its files alone (voice_missing quick).
chosen_engine() {
  local _engine
  config_value _engine ENGINE ""
  if [[ $_engine != rivaru && $_engine != cloud ]]; then
    if cloud_key_stored || voice_missing "${2:-}"; then
      _engine=cloud
    else
      _engine=rivaru
    fi
  fi
  printf -v "$1" '%s' "$_engine"
}

# True when the cloud voice may speak this reading (the engine is the cloud, or a cloud voice is
# picked for a language the local voice does not speak, and a key can pay for it): it needs no
# local voice then. Whether it really speaks (a usable key, a voice for the language) the speaker
# decides.
cloud_may_speak() {
  local engine language pick
  cloud_key_stored || return 1
  chosen_engine engine
  config_value language LANGUAGE en
  [[ $language =~ ^[a-z]{2,3}$ ]] || language=en
  config_value pick "CX_${language^^}" ""
  [[ $engine == cloud || ($language != en && -n $pick) ]]
}

# voice_problem TEXT: why a reading could not get a voice or be heard, said where the user looks:
# on standard error (the terminal of a command, also when the reading goes on in the background
# after the command returned: VOICE_TELL names that terminal; the agent's hook output), in voice.log
# and in voice.problem, which the panel shows as its set-up line until the next reading gets its
# voice.
voice_problem() {
  if [[ ${VOICE_TELL:-} == /dev/pts/* || ${VOICE_TELL:-} == /dev/tty* ]]; then
    printf 'voice.sh: %s\n' "$1" 2>/dev/null >>"$VOICE_TELL"
  else
    printf 'voice.sh: %s\n' "$1" >&2
  fi
  log "$1"
  write_text "$STATE/voice.problem" "$1"$'\n'
}

# A speech server of this account that refused this state folder's secret (401) is noted in
# REFUSING_FILE by its process id: until it ends, readings here are refused at once, with the
# reason, and nothing is sent to it (a request of any kind would put off its idle exit).
REFUSING_FILE=$STATE/.server.$PORT.refusing

# refusing_problem PID: says that the server PID on the speech port refuses this state folder, and
# what to do (voice_problem).
refusing_problem() {
  voice_problem "the speech server on port $PORT (process ${1:-unknown}) refuses this state folder's readings: it was started for another state folder (another XDG_DATA_HOME), or this folder's secret file was removed while it ran. Nothing is read aloud with the local voice until it ends: end it (kill ${1:-<its process>}) or let it end by itself 15 minutes after its last reading; or give each state folder its own port (CORVANE_PORT)"
}

# server_process PID: whether PID is a running speech server for this port (its command line holds
# the port; a process id that has ended is soon given to another process).
server_process() {
  local arguments=()
  [[ $1 =~ ^[0-9]+$ ]] && mapfile -d '' arguments 2>/dev/null <"/proc/$1/cmdline" &&
    [[ " ${arguments[*]} " == *" $PORT "* ]]
}

# server_refusing: whether the server noted in REFUSING_FILE still runs; says so (refusing_problem)
# when it does, forgets it when it has gone.
server_refusing() {
  local pid
  read_regular pid "$REFUSING_FILE" 64 || return 1
  if server_process "$pid"; then
    refusing_problem "$pid"
    return 0
  fi
  rm -f -- "$REFUSING_FILE"
  return 1
}

# voice_ready MODE [quick]: whether a reading in MODE (as speak takes it) can get a voice; says why
# not (voice_problem) when it cannot. A replay plays audio already made. "quick": the voice's files
# are not checked one by one (voice_missing quick).
voice_ready() {
  [[ $1 == replay ]] && return 0
  if voice_missing "${2:-}" && ! cloud_may_speak; then
    if [[ -n $missing_file ]]; then
      voice_problem "the voice in $MODELS is incomplete: $missing_file. Set the voice up again in Corvane's settings (Voice), or choose the cloud voice there"
    else
      voice_problem "no voice to speak with in $MODELS: set up the voice in Corvane's settings (Voice), or add an OpenRouter key there for the cloud voice"
    fi
    return 1
  fi
  if [[ -e $REFUSING_FILE ]] && ! cloud_may_speak && server_refusing; then
    return 1
  fi
  return 0
}

# Starts a reading: speak MODE SOURCE LEVEL KEY NAME (MODE: "text" writes and synthesises a reply
# or a catch-up, "replay" plays the last stream again, "alert" says a short text once the reading
# in progress has ended, "selection" reads the user's selected text and "notice" a text of
# Corvane's own, a voice sample for one: neither becomes what `more`, `again` and the app's
# played card follow, and only a selection is kept in the history, marked as no agent's reply).
speak() {
  voice_ready "$1" || return 1
  # When it was asked for, in microseconds (a reply's reading from its stop hook: when the hook
  # wrote it): of readings that meet, the one asked for last is heard.
  local -x VOICE_TICKET=${READING_ASKED:-${EPOCHREALTIME/[.,]/}}
  # shellcheck disable=SC2031  # IN_BACKGROUND is set in the subshell that runs this
  if [[ ${VOICE_WAIT:-} == 1 ]]; then
    "$BASH" "$SELF" __speak "$@" </dev/null
  elif [[ -n ${IN_BACKGROUND:-} ]]; then
    # The forked subshell of in_background has nothing left to do: setsid takes its place.
    logged exec setsid -f "$BASH" "$SELF" __speak "$@" </dev/null
  else
    # A command typed in a terminal hears there why its reading failed (voice_problem).
    local tell=""
    [[ -t 2 ]] && tell=$(readlink -- /proc/self/fd/2)
    VOICE_TELL=$tell logged setsid -f "$BASH" "$SELF" __speak "$@" </dev/null
  fi
}

# ---------------------------------------------------------------------------------------------
# The stop hook ends here. Bash reads a script one command at a time, so the hook's process never
# reads the rest of the script (the agent waits for the hook): everything the hook runs is defined
# above this point.

if [[ ${1:-} == stop-hook ]]; then
  cmd_stop_hook
  exit
fi

# ---------------------------------------------------------------------------------------------
# Making text speakable: code blocks become one sentence, links their host, paths their file
# name, task boxes check boxes; Markdown marks (emphasis, strike-through, rules, inline
# HTML) go, while the text of inline code stays as written; every line ends a sentence. Then the text is cut into
# caption lines (one chunk a line, each spoken by one speech request) of at most SPEAK_LIMIT
# characters in all.
#
# One awk program does all of it: it runs between the stop hook and the first speech request,
# where every process start is felt.

# Standard input: a text. Standard output: its caption lines. `caption_lines exec` runs awk in
# place of the shell (a background writer's last step: no process start for it).
caption_lines() {
  if [[ ${1:-} == exec ]]; then
    exec awk -v limit="$SPEAK_LIMIT" -v cut_sentence="$CUT_SENTENCE" "$CAPTIONS_AWK"
  fi
  awk -v limit="$SPEAK_LIMIT" -v cut_sentence="$CUT_SENTENCE" "$CAPTIONS_AWK"
}

# shellcheck disable=SC2016  # an awk program: its $0 is awk's
CAPTIONS_AWK='
  # Block marks, line by line: fenced code blocks and indented ones (four columns in, where a
  # paragraph cannot go on and a list item does not continue) become one sentence; rules and
  # heading underlines go; table rows, with or without a leading "|", become their cells. A
  # line with a "|" waits for the next one, which says whether it heads a table.
  BEGIN {
    budget = limit + 8000
    code_may_start = 1
    # Pictures, which no voice reads (no_emoji), by class:
    #   - the pictographs of U+1F000-1FFFF that are emoji (faces, objects, flags, skin tones,
    #     squared words: "🆗"), the code points of that plane\047s blocks of pictographs that no
    #     sign holds yet (the emoji to come) and its ornaments (U+1F650-1F67F, leaves and hederas);
    #   - the signs of U+2300-27BF and U+2B00-2BFF that are emoji, shown as pictures by default
    #     ("⚡", "✨", "⭐", "➕") or as text unless a variation selector asks for a picture ("❤",
    #     "☀", "✈", "⚙"): agents often write those without the selector, and they are the same
    #     pictures (neither "symbol" nor the speech server\047s name, "heavy black heart", says more);
    #   - the ornaments of U+2619-261F and U+2700-2775 (pointing hands, floral hearts, scissors
    #     and pencils, crosses, stars and florettes used as bullets, heavy quotation marks, bars
    #     and brackets): a reply draws them, it does not say them;
    #   - information, variation selectors (a picture asked for: every sign that takes one is an
    #     emoji above or one of the signs below), zero-width joiners, keycaps and tags.
    # Signs that carry meaning stay, emoji among them, and the spoken text reads them in the
    # reading language: check marks and crosses ("✓ ✔ ✅ ✗ ✘ ✕ ✖ ❌ ❎") and the warning sign
    # "⚠", check boxes ("☐ ☑ ☒"), stars ("★ ☆ ⭑ ⭒"), arrows ("➡ ⬅ ⬆ ⬇ ⭢ ➜"), numbers in
    # circles ("❶"), and every other sign that is no emoji (music, chess, planets: "♪", "♔", "☉";
    # the arrows of U+1F800-1F8FF, letters and digits in squares or circles, playing cards).
    emoji = "(\360\237([\215\220-\222\230-\232\246\247\252\253\260-\277][\200-\277]|\200\204|\203\217|\205[\260\261\276\277]|" \
            "\206[\216\221-\232]|\207[\246-\277]|\210[\201\202\232\257\262-\272]|\211[\220\221]|\214[\200-\241\244-\277]|" \
            "\216[\200-\223\226\227\231-\233\236-\277]|\217[\200-\260\263-\265\267-\277]|\223[\200-\275\277]|\224[\200-\275]|" \
            "\225[\211-\216\220-\247\257\260\263-\272]|\226[\207\212-\215\220\225\226\244\245\250\261\262\274]|" \
            "\227[\202-\204\221-\223\234-\236\241\243\250\257\263\272-\277]|\233[\200-\205\213-\222\225-\245\251\253-\260\263-\277]|" \
            "\237[\240-\253\260]|\244[\214-\272\274-\277]|\245[\200-\205\207-\277]|\251[\260-\277])|" \
            "\342\230[\200-\204\216\224\225\230-\240\242\243\246\252\256\257\270-\272]|" \
            "\342\231[\200\202\210-\223\237\240\243\245\246\250\273\276\277]|" \
            "\342\232[\222-\227\231\233\234\241\247\252\253\260\261\275\276]|" \
            "\342\233[\204\205\210\216\217\221\223\224\251\252\260-\265\267-\272\275]|" \
            "\342\234[\200-\204\206-\222\231-\277]|\342\235[\200-\213\215\217-\265]|\342\236[\225-\227\260\277]|" \
            "\342\254[\233\234]|\342\255[\220\225]|" \
            "\342\214[\232\233\250]|\342\217[\217\251-\263\270-\272]|\342\226[\252\253\266]|\342\227[\200\273-\276]|\342\204\271|" \
            "\357\270[\200-\217]|\342\200\215|\342\203\243|\363\240[\200\201][\200-\277])+"
    # CJK punctuation, kana and ideographs (U+3000-9FFF), Hangul syllables, full-width forms: the
    # script of words, never of a long string to hide.
    cjk = "[\343-\351][\200-\277][\200-\277]|\352[\260-\277][\200-\277]|[\353\354][\200-\277][\200-\277]|" \
          "\355[\200-\236][\200-\277]|\357[\274-\276][\200-\277]"
    # HTML tags by their element names (lower case: "Vec<T>", "Map<K, V>" are no tags), with or
    # without attributes: every one goes as a whole, the text between them stays. html_open is
    # the start of one whose ">" is still to come (an address there is an attribute, not text).
    html_names = "(a|abbr|article|aside|audio|b|blockquote|body|br|button|caption|center|cite|code|col|dd|del|" \
                 "details|dfn|div|dl|dt|em|embed|figcaption|figure|font|footer|form|h[1-6]|head|header|hr|html|" \
                 "i|iframe|img|input|ins|kbd|label|li|link|main|mark|meta|nav|noscript|object|ol|option|p|" \
                 "picture|pre|q|s|samp|script|section|select|small|source|span|strike|strong|style|sub|" \
                 "summary|sup|svg|table|tbody|td|template|textarea|tfoot|th|thead|time|title|tr|tt|u|ul|var|" \
                 "video|wbr)"
    html_tag = "</?" html_names "([ \t][^<>]*)?/?>"
    html_open = "<" html_names "[ \t][^<>]*$"
    # The elements that run inside a line of text ("<kbd>Ctrl</kbd>+<kbd>C</kbd>"); every other
    # one parts what stands on either side ("<summary>Click</summary>Body", "one<br>two").
    html_inline_tag = "</?(a|abbr|b|cite|code|del|dfn|em|font|i|ins|kbd|label|mark|q|s|samp|small|span|" \
                      "strike|strong|sub|sup|time|tt|u|var)([ \t][^<>]*)?/?>"
  }
  {
    # \002 and \003 mark code spans in the caption lines (inline_marks), \006 the stand-ins
    # (stand_in): never part of the text.
    sub(/\r$/, "")
    gsub(/[\002\003\006]/, "")
    if (full) exit
    if (waiting) {
      waiting = 0
      if (delimiter_row($0) && cell_count($0) == cell_count(held)) {
        table = 1
        line_out(row_text(held))
        next
      }
      block(held, 1)
    }
    block($0, 0)
  }
  END { if (waiting && !full) block(held, 1) }

  # One line of the text; settled: a line with a "|" that is known not to head a table.
  function block(s, settled,    blank, column, item, lang) {
    blank = s ~ /^[ \t]*$/
    if (fenced) {
      if (s ~ /^[ \t]*(```|~~~)/) fenced = 0
      code_may_start = 1
      return
    }
    if (indented) {
      if (blank) after_blank = 1
      else if (indent(s) >= 4) after_blank = 0
      else indented = 0
      if (indented) return
    }
    if (blank) {
      code_may_start = after_blank = 1
      table = 0
      line_out(s)
      return
    }
    # The list items this line is inside of: those whose text starts at or before its column
    # (after a blank line or at a new item; other lines go on with the item before).
    column = indent(s)
    item = s ~ /^[ \t]*(•|[-*+]|[0-9]+[.)])[ \t]/
    if (after_blank || item) while (items && item_column[items] > column) items--
    after_blank = 0
    if (code_may_start && column >= (items ? item_column[items] : 0) + 4) {
      indented = 1
      line_out(stand_in("Here is a code block."))
      return
    }
    code_may_start = 0
    if (s ~ /^[ \t]*(```|~~~)/) {
      fenced = 1
      lang = s
      sub(/^[ \t]*(```|~~~)[ \t]*/, "", lang)
      sub(/[ \t].*$/, "", lang)
      line_out(stand_in(lang ~ /^[A-Za-z][A-Za-z0-9+#-]*$/ ? "Here is a code block in " lang "." : "Here is a code block."))
      return
    }
    if (s ~ /^[ \t]*[-*_][ \t]*[-*_][ \t]*[-*_][-*_ \t]*$/ || s ~ /^[ \t]*=+[ \t]*$/) {
      code_may_start = 1
      return
    }
    if (s ~ /^[ \t]*\|/ || (table && pipe_in(s))) {
      table = 1
      if (s !~ /^[ \t|:-]+$/) line_out(row_text(s))
      return
    }
    if (!settled && pipe_in(s)) {
      held = s
      waiting = 1
      return
    }
    if (match(s, /^[ \t]*(•|[-*+]|[0-9]+[.)])[ \t]+/)) item_column[++items] = columns(substr(s, 1, RLENGTH))
    if (s ~ /^[ \t]*#+[ \t]/) code_may_start = 1
    line_out(s == cut_sentence && s != "" ? stand_in(s) : s)
  }

  # The words the captions put in place of what is not read (a code block, a long string, a
  # link, a footnote\047s mark, the rest of a text cut short) are English, as the captions show
  # them; a voice of another language is given them in its own (the spoken text\047s stand_ins).
  # The first space of one is written \006, which tells the spoken text where one stands (the
  # feeder shows it as a space): the caption lines keep their length, and with it their cuts.
  function stand_in(s) {
    sub(/ /, "\006", s)
    return s
  }

  # Characters (not bytes: the locale is C) of a text; code marks are none.
  function chars(s) {
    gsub(/[\200-\277\002\003]/, "", s)
    return length(s)
  }

  # Columns of the start of a line: a tab goes to the next multiple of four, a character (not
  # each of its bytes) takes one.
  function columns(s,    i, c, n) {
    n = 0
    for (i = 1; i <= length(s); i++) {
      c = substr(s, i, 1)
      if (c == "\t") n += 4 - n % 4
      else if (c !~ /[\200-\277]/) n++
    }
    return n
  }
  function indent(s) {
    match(s, /^[ \t]*/)
    return columns(substr(s, 1, RLENGTH))
  }

  # Tables: cells are parted by "|" ("\|" is a "|" in a cell); a row of only "|", ":" and "-"
  # under the first row, with as many cells, makes it a table. Empty cells are not read (a cell
  # with only a check mark or a cross is read by the spoken text: "yes", "no").
  function pipe_in(s) {
    gsub(/\\\|/, "", s)
    return index(s, "|") > 0
  }
  function delimiter_row(s) { return s ~ /^[ \t|:-]+$/ && index(s, "-") && index(s, "|") }
  function cells(s, list) {
    gsub(/\\\|/, "\001", s)
    sub(/^[ \t]*\|[ \t]*/, "", s)
    sub(/[ \t]*\|[ \t]*$/, "", s)
    return split(s, list, /[ \t]*\|[ \t]*/)
  }
  function cell_count(s,    list) { return cells(s, list) }
  function row_text(s,    list, n, i, c, out) {
    n = cells(s, list)
    out = ""
    for (i = 1; i <= n; i++) {
      c = list[i]
      gsub(/\001/, "|", c)
      if (c != "") out = out (out != "" ? ", " : "") c
    }
    return out
  }

  # One line of text on its way: links, paths and line marks, then the inline marks and emoji,
  # then into the spoken text, up to the budget of bytes that is worth reading at all. (Check
  # marks, crosses and warning signs stay as written: the spoken text says them in the reading
  # language, which differs between the voices that may read these lines.)
  function line_out(s,    n) {
    s = no_emoji(inline_marks(line_marks(s)))
    n = length(s) + 1
    if (used + n > budget) {
      take(substr(s, 1, budget - used))
      full = 1
      return
    }
    used += n
    take(s)
  }

  # Emoji are not read: pictures and ornaments (emoji, above) with their variation selectors,
  # joiners, keycaps and tags. Before punctuation, a closing bracket or quote or the end of the
  # line the spaces before one go too; after the start of the line, a space or an opening bracket
  # or quote the spaces after it; between two words one space stays. No punctuation doubles where
  # one stood: of two marks that meet there the first stays ("one, 🚀, two": "one, two"), or the
  # end of a sentence ("Done, 🚀."); none is left to begin a line or follow an opening bracket
  # ("🚀, go": "go").
  function no_emoji(s,    before, after) {
    while (match(s, emoji)) {
      before = substr(s, 1, RSTART - 1)
      after = substr(s, RSTART + RLENGTH)
      if (after ~ /^[ \t]*($|[.,;:!?)\]"\047])/) {
        sub(/[ \t]+$/, "", before)
        sub(/^[ \t]+/, "", after)
        if (after ~ /^[,;:]/ && before ~ /(^|[,;:.!?(\[])$/) {
          sub(/^.[ \t]*/, "", after)
          if (before ~ /[,;:.!?]$/ && after != "") after = " " after
        } else if (after ~ /^[.!?]/) sub(/[,;:]$/, "", before)
      } else if (before ~ /(^|[ \t(["\047])$/) sub(/^[ \t]+/, "", after)
      else if (after !~ /^[ \t]/) after = " " after
      s = before after
    }
    return s
  }

  # Images and links become their text, addresses "a link to" their host, paths their file name;
  # heading, list and quote marks at the start go, a task box becomes "☐" or "☑"; long
  # unbroken strings are not spelt.
  function line_marks(s,    out, m) {
    out = ""
    while (match(s, /!\[[^]]*\]\([^)]*\)/)) {
      m = substr(s, RSTART, RLENGTH)
      out = out substr(s, 1, RSTART - 1) substr(m, 3, index(m, "]") - 3)
      s = substr(s, RSTART + RLENGTH)
    }
    s = out s
    out = ""
    while (match(s, /\[[^]]*\]\([^)]*\)/)) {
      m = substr(s, RSTART, RLENGTH)
      out = out substr(s, 1, RSTART - 1) substr(m, 2, index(m, "]") - 2)
      s = substr(s, RSTART + RLENGTH)
    }
    s = out s
    out = ""
    s = addresses(s)
    s = rooted_paths(s)
    s = deep_paths(s)
    s = file_paths(s)
    sub(/^[ \t]*#+[ \t]+/, "", s)
    sub(/^[ \t]*(•|[-*+]|[0-9]+[.)])[ \t]+/, "", s)
    # A task box is shown as a check box, which the spoken text reads in the reading language
    # ("- [ ] tests": "☐ tests", said "Not done: tests").
    if (s ~ /^\[[ xX]\][ \t]+/) sub(/^\[[ xX]\][ \t]+/, substr(s, 2, 1) == " " ? "☐ " : "☑ ", s)
    sub(/^[ \t]*>[ \t]?/, "", s)
    if (chars(s) >= 80) {
      out = ""
      while (match(s, /[^ \t]+/)) {
        m = substr(s, RSTART, RLENGTH)
        out = out substr(s, 1, RSTART - 1) (chars(m) >= 80 && m !~ cjk ? stand_in("a long string") : m)
        s = substr(s, RSTART + RLENGTH)
      }
      s = out s
    }
    return s
  }
  # Addresses, "<scheme://host...>" or "scheme://host...": "a link to" the host, without a
  # "www." that a host follows. Found by their "://", walking back over the letters of the scheme.
  # One inside an HTML tag ("<a href=...>") stays: the tag goes whole (html_tag).
  function addresses(s,    out, k, from, to, rest, host) {
    out = ""
    k = 0
    while ((from = index(substr(s, k + 1), "://")) > 0) {
      from += k
      k = from
      to = from + 3
      while (from > 1 && substr(s, from - 1, 1) ~ /[A-Za-z]/) from--
      if (from == k || substr(s, to, 1) !~ /[A-Za-z0-9.-]/ || substr(s, 1, from - 1) ~ html_open) continue
      if (from > 1 && substr(s, from - 1, 1) == "<") from--
      rest = substr(s, to)
      host = rest
      if (host ~ /^www\.[A-Za-z0-9.-]/) host = substr(host, 5)
      match(host, /^[A-Za-z0-9.-]+/)
      host = substr(host, 1, RLENGTH)
      match(rest, /^[^ )>"`]+/)
      to += RLENGTH
      if (substr(s, to, 1) == ">") to++
      out = out substr(s, 1, from - 1) stand_in("a link to ") host
      s = substr(s, to)
      k = 0
    }
    return out s
  }
  # A path starts the line or follows a space, "(", "`" or a double quote, which stay; only
  # its last part is read. The start of the line counts only before the first match.
  function prefix(m) { return m ~ /^[ (`"]/ ? substr(m, 1, 1) : "" }
  function last_part(m) { sub(/.*\//, "", m); return m }
  # "/a/b/c", "~/a/b", "./a", "../a/b": the last part. An API route stays whole, its segments
  # all read ("/api/v1/items/{name}", "/users/:id"): one with a parameter ("{name}", ":id"), a
  # version segment ("v1") or "api" first; and so does a single name after "/" (a command such
  # as "/help", or the root folder\047s "/etc"), whose slash is read.
  function rooted_paths(s,    out, m, first) {
    out = ""
    first = 1
    while (first ? match(s, /(^|[ (`"])(~|\.|\.\.)?\/:?[A-Za-z0-9_.@+{}-]+(\/:?[A-Za-z0-9_.@+{}-]+)*/) \
                 : match(s, /[ (`"](~|\.|\.\.)?\/:?[A-Za-z0-9_.@+{}-]+(\/:?[A-Za-z0-9_.@+{}-]+)*/)) {
      m = substr(s, RSTART, RLENGTH)
      if (m ~ /^[ (`"]?\// && m ~ /\/[:{]|\/[vV][0-9]+(\/|$)|^[ (`"]?\/api(\/|$)|^[ (`"]?\/[^\/]*$/) out = out substr(s, 1, RSTART - 1) m
      else out = out substr(s, 1, RSTART - 1) prefix(m) last_part(m)
      s = substr(s, RSTART + RLENGTH)
      first = 0
    }
    return out s
  }
  # "a/b/c" and deeper: the last part. Numbers between the slashes, each perhaps after letters,
  # are no path but a date or a list ("12/17/2026", "1/2/3", "p50/p95/p99"), read whole.
  function deep_paths(s,    out, m, first) {
    out = ""
    first = 1
    while (first ? match(s, /(^|[ (`"])[A-Za-z0-9_.@+-]+\/[A-Za-z0-9_.@+-]+\/[A-Za-z0-9_.@+-]+(\/[A-Za-z0-9_.@+-]+)*/) \
                 : match(s, /[ (`"][A-Za-z0-9_.@+-]+\/[A-Za-z0-9_.@+-]+\/[A-Za-z0-9_.@+-]+(\/[A-Za-z0-9_.@+-]+)*/)) {
      m = substr(s, RSTART, RLENGTH)
      if (m ~ /^[ (`"]?[A-Za-z]*[0-9]+(\/[A-Za-z]*[0-9]+)+\.*$/) out = out substr(s, 1, RSTART - 1) m
      else out = out substr(s, 1, RSTART - 1) prefix(m) last_part(m)
      s = substr(s, RSTART + RLENGTH)
      first = 0
    }
    return out s
  }
  # "dir/name.ext" with an extension of one to five letters or digits that ends a word: the
  # name of the file. A number after the slash is no file name: "HTTP/1.1", "Python/3.12" and
  # "3/4.5" stay whole.
  function file_paths(s,    out, m, first, ext) {
    out = ""
    first = 1
    while (first ? match(s, /(^|[ (`"])[A-Za-z0-9_.@+-]+\/[A-Za-z0-9_@+-]+\.[A-Za-z0-9]+/) \
                 : match(s, /[ (`"][A-Za-z0-9_.@+-]+\/[A-Za-z0-9_@+-]+\.[A-Za-z0-9]+/)) {
      m = substr(s, RSTART, RLENGTH)
      ext = m
      sub(/.*\./, "", ext)
      first = 0
      if (length(ext) > 5 || substr(s, RSTART + RLENGTH, 1) == "_" || last_part(m) ~ /^[0-9.]+$/) {
        out = out substr(s, 1, RSTART)
        s = substr(s, RSTART + 1)
        continue
      }
      out = out substr(s, 1, RSTART - 1) prefix(m) last_part(m)
      s = substr(s, RSTART + RLENGTH)
    }
    return out s
  }

  # The inline marks of a line: outside `code spans` emphasis and strike-through marks and
  # HTML tags (html_tag) go; inside them nothing changes (snake_case, __init__, a*b stay); the
  # backticks go (an unpaired one too). A code span is kept between \002 and \003, so that the
  # spoken lines know what was code ("a - b" is "a minus b" there); the feeder takes the marks
  # out of what the captions and the history show.
  function inline_marks(line,    out, i, j) {
    out = ""
    while ((i = index(line, "`")) > 0) {
      out = out plain(substr(line, 1, i - 1))
      line = substr(line, i + 1)
      if (!(j = index(line, "`"))) break
      out = out "\002" substr(line, 1, j - 1) "\003"
      line = substr(line, j + 1)
    }
    return out plain(line)
  }
  # The first closing mark d in t: not after a space, not before a letter, digit or mark.
  function closing(t, d,    n, j, k) {
    n = length(d)
    k = 0
    while ((j = index(substr(t, k + 1), d)) > 0) {
      j += k
      if (j > 1 && substr(t, j - 1, 1) !~ /[ \t]/ && substr(t, j + n, 1) !~ /[A-Za-z0-9_*]/ &&
          substr(t, j + n, 2) !~ /^\.[A-Za-z0-9]/) return j
      k = j
    }
    return 0
  }
  # Emphasis marks d around a word or phrase: an opening mark not after a letter, digit or mark
  # and not before a space, with a closing mark further on.
  function unmark(s, d,    n, out, i, j, tail) {
    n = length(d)
    out = ""
    while ((i = index(s, d)) > 0) {
      tail = substr(s, i + n)
      # (The character before the mark may be the last one kept.)
      if ((i > 1 ? substr(s, i - 1, 1) : substr(out, length(out), 1)) ~ /[A-Za-z0-9_*]/ || tail !~ /^[^ \t*_]/ || \
          !(j = closing(tail, d))) {
        out = out substr(s, 1, i + n - 1)
        s = tail
        continue
      }
      out = out substr(s, 1, i - 1) substr(tail, 1, j - 1)
      s = substr(tail, j + n)
    }
    return out s
  }
  # Double stars go, but not between operands ("2**10", "x ** y" are powers).
  function plain(s,    m) {
    while (match(s, /[A-Za-z0-9_)](\*\*| \*\* )[A-Za-z0-9_(]/)) {
      m = substr(s, RSTART, RLENGTH)
      sub(/\*\*/, "\004\004", m)
      s = substr(s, 1, RSTART - 1) m substr(s, RSTART + RLENGTH)
    }
    gsub(/\*\*|~~/, "", s)
    gsub(/\004\004/, "**", s)
    s = unmark(unmark(unmark(s, "__"), "*"), "_")
    gsub(/<!--([^-]|-[^-])*-->/, " ", s)
    gsub(html_inline_tag, "", s)
    gsub(html_tag, " ", s)
    return footnote_marks(emoji_codes(s))
  }
  # A footnote\047s mark goes where it is referred to ("a claim[^1]"); where the note itself begins
  # ("[^1]: text") it is "Footnote 1:".
  function footnote_marks(s,    label) {
    if (index(s, "[^") == 0) return s
    if (match(s, /^[ \t]*\[\^[A-Za-z0-9_-]+\]:/)) {
      label = substr(s, 1, RLENGTH)
      sub(/^[ \t]*\[\^/, "", label)
      s = stand_in("Footnote " substr(label, 1, length(label) - 2) ":") substr(s, RLENGTH + 1)
    }
    gsub(/\[\^[A-Za-z0-9_-]+\]/, "", s)
    return s
  }
  # Emoji written by their short names (":tada:", ":+1:") go, as emoji do.
  function emoji_codes(s,    out, m) {
    if (s !~ /:[a-z0-9_+-]+:/) return s
    out = ""
    while (match(s, /(^|[ (])\:[a-z0-9_+-]*[a-z0-9+]:([ .,;!?)]|$)/)) {
      m = substr(s, RSTART, RLENGTH)
      out = out substr(s, 1, RSTART - 1) (m ~ /^:/ ? "" : substr(m, 1, 1))
      s = (m ~ /[^:]$/ ? substr(m, length(m)) : "") substr(s, RSTART + RLENGTH)
    }
    return out s
  }

  # Every line ends a sentence (the end of a code span does not hide its mark).
  function take(s) {
    gsub(/[ \t]+/, " ", s)
    sub(/^ /, "", s)
    sub(/ $/, "", s)
    if (s == "" || s ~ /^[\002\003 ]*$/) return
    if (s !~ /([.!?:;,]|。|！|？|、)(["\047)\003]|」|』|）)*$/) s = s "."
    text = text " " s
  }

  # Where the first sentence of t ends (0: it does not end): at ".", "!" or "?" before a space,
  # or at a CJK full stop, exclamation or question mark (no space follows those); never inside a
  # code span ("`a ?? b`", "`x. y`"), nor at an operator "??" between operands ("a ?? b").
  function sentence_end(t,    k, e, head) {
    k = 0
    while (match(substr(t, k + 1), /[.!?]+["\047)\003]* |(。|！|？)+(」|』|）)* ?/)) {
      e = k + RSTART + RLENGTH - 1
      head = substr(t, 1, e)
      if (substr(t, e - 3, 5) ~ /^ \?\? [A-Za-z0-9_(]$/) {
        k = e
        continue
      }
      if (gsub(/\002/, "", head) <= gsub(/\003/, "", head)) return e
      k = e
    }
    return 0
  }

  # Caption chunks of the text, one a line, at most limit characters in all: the first sentence
  # alone, so the first sound comes soon, later ones grouped up to 400 characters while they fit,
  # sentences longer than 300 cut at a comma or a space. The first chunk that does not fit ends
  # them: no later one is read after the gap it would leave.
  function fits(s) { return total + length(s) <= limit || total + chars(s) <= limit }
  function emit(s) {
    if (s == "" || cut) return
    if (!fits(s)) { cut = 1; return }
    print s
    total += chars(s) + 1
    emitted++
  }
  END {
    sub(/^ /, "", text)
    chunk = ""
    while (text != "" && !cut) {
      if ((at = sentence_end(text)) > 0) {
        sentence = substr(text, 1, at)
        text = substr(text, at + 1)
        sub(/ $/, "", sentence)
      } else {
        sentence = text
        text = ""
      }
      while (length(sentence) > 300) {
        part = substr(sentence, 1, 300)
        at = 0
        for (i = 300; i > 150; i--) if (substr(part, i, 2) == ", ") { at = i + 1; break }
        if (!at) for (i = 300; i > 1; i--) if (substr(part, i, 1) == " ") { at = i; break }
        if (!at) at = 300
        # Never inside a character.
        while (at > 1 && substr(sentence, at + 1, 1) ~ /[\200-\277]/) at--
        if (chunk != "") { emit(chunk); chunk = "" }
        piece = substr(sentence, 1, at)
        sub(/ +$/, "", piece)
        emit(piece)
        sentence = substr(sentence, at + 1)
        sub(/^ +/, "", sentence)
      }
      if (chunk == "") chunk = sentence
      else if (emitted > 0 && length(chunk) + 1 + length(sentence) <= 400 && fits(chunk " " sentence)) chunk = chunk " " sentence
      else { emit(chunk); chunk = sentence }
      if (emitted == 0) { emit(chunk); chunk = "" }
    }
    emit(chunk)
    if (cut) print stand_in(cut_sentence)
  }
'

# What a voice is given for each caption line: the captions keep the text as written, while the
# speech requests, the local voice's and the cloud voice's alike, read what no engine reads well
# on its own (the cloud voice is given the text as it stands, past the speech server's own
# normalisation). One awk program, one process start for all the lines of a reading.

# spoken_lines VAR LANGUAGE [server]: sets the array VAR to the feeder's `lines` as a voice speaking
# LANGUAGE is given them, one for one (the lines themselves when awk fails); read from its
# `marked` lines, which still know their code spans. "server": the voice is the speech server,
# which names any symbol left by its Unicode name itself.
spoken_lines() {
  local -n _given=$1
  local IFS=$'\n'
  mapfile -t _given < <(awk -v language="$2" -v server_names="${3:+1}" "$SPOKEN_AWK" <<<"${marked[*]}")
  ((${#_given[@]} == ${#lines[@]})) || _given=("${lines[@]}")
}

# shellcheck disable=SC2016  # an awk program: its $0 is awk's
SPOKEN_AWK='
  # One caption line in, the text its voice is given out, one line for one line. Check marks,
  # crosses, check boxes and stars, which the captions show as written, become what they say in
  # the reading language first (marks). Runs of CJK words become a short stand-in in the reading
  # language; UUIDs are "an ID", hexadecimal runs (commit hashes) are spelled, long ones are "a
  # hash". In English, API routes are read segment
  # by segment, dotted versions part by part, date-times as a date and a time, and the signs of
  # code and prose by what they mean where they stand (operators between operands, "#42", "C#",
  # SQL\047s "*"). Variants of a sign are taken as that sign first ("⟶" as "→": variants). Last,
  # in every language, any sign still standing on its own is said by its name, digits written
  # otherwise as digits ("①", "⁴", "₂"), and any other sign by its kind ("arrow", "math sign")
  # unless it is decoration (last_names, sign_kind, decoration): no sign that carries meaning
  # reaches the voice unread. Code spans come marked (\002 ... \003, from the captions, possibly
  # across lines): inside them operators are read between operands whatever the words around
  # them; the marks never reach the voice.
  BEGIN {
    english = language == "en"
    # The words of the reading language, one row a key: the key, then its words in English,
    # German, Spanish, French, Italian, Dutch and Portuguese. The stand-ins for Chinese, Japanese,
    # Korean and Greek words (ideographs without kana may be either Chinese or Japanese: "han"), a
    # UUID, a long hash and a regular expression; the arrows and the signs of mathematics
    # (math_signs): "to", "from", "then", "so", "implies" and the signs themselves; then what the
    # last step (last_names) says: a range, "over", "about", arrows written with "-" and "=", the
    # name of every sign and symbol that may reach a voice on its own (the keys of a keyboard, the
    # currencies), a power; what check marks, crosses, check boxes and stars say (marks); the
    # kinds of sign (sign_kind) that say any other; and the captions\047 stand-ins (stand_ins).
    words = \
      "han|something in Chinese or Japanese|etwas auf Chinesisch oder Japanisch|algo en chino o japonés|quelque chose en chinois ou en japonais|qualcosa in cinese o giapponese|iets in het Chinees of Japans|algo em chinês ou japonês\n" \
      "ja|something in Japanese|etwas auf Japanisch|algo en japonés|quelque chose en japonais|qualcosa in giapponese|iets in het Japans|algo em japonês\n" \
      "ko|something in Korean|etwas auf Koreanisch|algo en coreano|quelque chose en coréen|qualcosa in coreano|iets in het Koreaans|algo em coreano\n" \
      "el|something in Greek|etwas auf Griechisch|algo en griego|quelque chose en grec|qualcosa in greco|iets in het Grieks|algo em grego\n" \
      "id|an ID|eine ID|un identificador|un identifiant|un ID|een ID|um ID\n" \
      "hash|a hash|ein Hash|un hash|un hash|un hash|een hash|um hash\n" \
      "regex|a regular expression|ein regulärer Ausdruck|una expresión regular|une expression régulière|un\047espressione regolare|een reguliere expressie|uma expressão regular\n" \
      "to|to|nach|a|vers|a|naar|para\n" \
      "from|from|von|desde|depuis|da|van|de\n" \
      "then|then|dann|luego|puis|poi|dan|depois\n" \
      "so|so|also|entonces|donc|quindi|dus|então\n" \
      "implies|implies|impliziert|implica|implique|implica|impliceert|implica\n" \
      "≠|not equal to|ungleich|distinto de|différent de|diverso da|niet gelijk aan|diferente de\n" \
      "≤|less than or equal to|kleiner oder gleich|menor o igual que|inférieur ou égal à|minore o uguale a|kleiner dan of gelijk aan|menor ou igual a\n" \
      "≥|greater than or equal to|größer oder gleich|mayor o igual que|supérieur ou égal à|maggiore o uguale a|groter dan of gelijk aan|maior ou igual a\n" \
      "×|times|mal|por|fois|per|keer|vezes\n" \
      "by|by|mal|por|par|per|bij|por\n" \
      "÷|divided by|geteilt durch|dividido entre|divisé par|diviso|gedeeld door|dividido por\n" \
      "±|plus or minus|plus minus|más o menos|plus ou moins|più o meno|plus of min|mais ou menos\n" \
      "range|to|bis|a|à|a|tot|a\n" \
      "per second|per second|pro Sekunde|por segundo|par seconde|al secondo|per seconde|por segundo\n" \
      "per millisecond|per millisecond|pro Millisekunde|por milisegundo|par milliseconde|al millisecondo|per milliseconde|por milissegundo\n" \
      "per minute|per minute|pro Minute|por minuto|par minute|al minuto|per minuut|por minuto\n" \
      "per hour|per hour|pro Stunde|por hora|par heure|all\047ora|per uur|por hora\n" \
      "per day|per day|pro Tag|por día|par jour|al giorno|per dag|por dia\n" \
      "per week|per week|pro Woche|por semana|par semaine|alla settimana|per week|por semana\n" \
      "per month|per month|pro Monat|por mes|par mois|al mese|per maand|por mês\n" \
      "per year|per year|pro Jahr|por año|par an|all\047anno|per jaar|por ano\n" \
      "over|over|durch|entre|sur|fratto|gedeeld door|sobre\n" \
      "about|about|etwa|aproximadamente|environ|circa|ongeveer|aproximadamente\n" \
      "arrow|arrow|Pfeil|flecha|flèche|freccia|pijl|seta\n" \
      "left arrow|left arrow|Pfeil nach links|flecha a la izquierda|flèche vers la gauche|freccia a sinistra|pijl naar links|seta para a esquerda\n" \
      "double arrow|double arrow|Doppelpfeil|flecha doble|double flèche|freccia doppia|dubbele pijl|seta dupla\n" \
      ".|dot|Punkt|punto|point|punto|punt|ponto\n" \
      ":|colon|Doppelpunkt|dos puntos|deux-points|due punti|dubbele punt|dois pontos\n" \
      "!|exclamation mark|Ausrufezeichen|signo de exclamación|point d\047exclamation|punto esclamativo|uitroepteken|ponto de exclamação\n" \
      "?|question mark|Fragezeichen|signo de interrogación|point d\047interrogation|punto interrogativo|vraagteken|ponto de interrogação\n" \
      "%|percent|Prozent|por ciento|pour cent|per cento|procent|por cento\n" \
      "$|dollar|Dollar|dólar|dollar|dollaro|dollar|dólar\n" \
      "dollars|dollars|Dollar|dólares|dollars|dollari|dollar|dólares\n" \
      "#|hash|Raute|almohadilla|dièse|cancelletto|hekje|cerquilha\n" \
      "number|number|Nummer|número|numéro|numero|nummer|número\n" \
      "/|slash|Schrägstrich|barra|barre oblique|barra|schuine streep|barra\n" \
      "+|plus|plus|más|plus|più|plus|mais\n" \
      "=|equals|gleich|igual a|égal|uguale a|is gelijk aan|igual a\n" \
      "<|less than|kleiner als|menor que|inférieur à|minore di|kleiner dan|menor que\n" \
      ">|greater than|größer als|mayor que|supérieur à|maggiore di|groter dan|maior que\n" \
      "pipe|pipe|senkrechter Strich|barra vertical|barre verticale|barra verticale|verticale streep|barra vertical\n" \
      "&|ampersand|und|y|et|e|en|e\n" \
      "^|caret|Zirkumflex|circunflejo|accent circonflexe|accento circonflesso|dakje|circunflexo\n" \
      "~|tilde|Tilde|tilde|tilde|tilde|tilde|til\n" \
      "\\|backslash|Backslash|barra invertida|barre oblique inversée|barra rovesciata|backslash|barra invertida\n" \
      "@|at|at|arroba|arobase|chiocciola|apenstaartje|arroba\n" \
      "*|star|Stern|asterisco|étoile|asterisco|sterretje|asterisco\n" \
      "_|underscore|Unterstrich|guion bajo|tiret bas|trattino basso|liggend streepje|sublinhado\n" \
      "==|double equals|doppelt gleich|doble igual|double égal|doppio uguale|dubbel is gelijk|duplo igual\n" \
      "∞|infinity|unendlich|infinito|infini|infinito|oneindig|infinito\n" \
      "√|the square root of|die Wurzel aus|la raíz cuadrada de|la racine carrée de|la radice quadrata di|de wortel van|a raiz quadrada de\n" \
      "∑|sum|Summe|suma|somme|somma|som|soma\n" \
      "∏|product|Produkt|producto|produit|prodotto|product|produto\n" \
      "∫|integral|Integral|integral|intégrale|integrale|integraal|integral\n" \
      "∂|partial|partiell|parcial|d rond|parziale|partieel|parcial\n" \
      "∆|delta|Delta|delta|delta|delta|delta|delta\n" \
      "∇|nabla|Nabla|nabla|nabla|nabla|nabla|nabla\n" \
      "∈|in|in|en|dans|in|in|em\n" \
      "∉|not in|nicht in|no en|pas dans|non in|niet in|não em\n" \
      "⊂|subset of|Teilmenge von|subconjunto de|sous-ensemble de|sottoinsieme di|deelverzameling van|subconjunto de\n" \
      "∪|union|vereinigt mit|unión|union|unione|vereniging|união\n" \
      "∩|intersection|geschnitten mit|intersección|intersection|intersezione|doorsnede|interseção\n" \
      "∧|and|und|y|et|e|en|e\n" \
      "∨|or|oder|o|ou|o|of|ou\n" \
      "¬|not|nicht|no|non|non|niet|não\n" \
      "∀|for all|für alle|para todo|pour tout|per ogni|voor alle|para todo\n" \
      "∃|there exists|es gibt|existe|il existe|esiste|er bestaat|existe\n" \
      "≡|is equivalent to|ist äquivalent zu|equivale a|équivaut à|equivale a|is equivalent aan|equivale a\n" \
      "∝|is proportional to|ist proportional zu|es proporcional a|est proportionnel à|è proporzionale a|is evenredig met|é proporcional a\n" \
      "∓|minus or plus|minus plus|menos o más|moins ou plus|meno o più|min of plus|menos ou mais\n" \
      "⊕|xor|xor|xor|xor|xor|xor|xor\n" \
      "‰|per mille|Promille|por mil|pour mille|per mille|promille|por mil\n" \
      "°|degrees|Grad|grados|degrés|gradi|graden|graus\n" \
      "²|squared|hoch zwei|al cuadrado|au carré|al quadrato|kwadraat|ao quadrado\n" \
      "³|cubed|hoch drei|al cubo|au cube|al cubo|tot de derde|ao cubo\n" \
      "½|one half|ein halb|un medio|un demi|un mezzo|een half|um meio\n" \
      "¼|one quarter|ein Viertel|un cuarto|un quart|un quarto|een kwart|um quarto\n" \
      "¾|three quarters|drei Viertel|tres cuartos|trois quarts|tre quarti|driekwart|três quartos\n" \
      "µ|micro|mikro|micro|micro|micro|micro|micro\n" \
      "µs|microseconds|Mikrosekunden|microsegundos|microsecondes|microsecondi|microseconden|microssegundos\n" \
      "µm|micrometers|Mikrometer|micrómetros|micromètres|micrometri|micrometer|micrômetros\n" \
      "µg|micrograms|Mikrogramm|microgramos|microgrammes|microgrammi|microgram|microgramas\n" \
      "µF|microfarads|Mikrofarad|microfaradios|microfarads|microfarad|microfarad|microfarads\n" \
      "vector|vector|Vektor|vector|vecteur|vettore|vector|vetor\n" \
      "transpose|transpose|transponiert|traspuesta|transposée|trasposta|getransponeerd|transposta\n" \
      "superscript|superscript|hochgestellt|superíndice|exposant|apice|superscript|sobrescrito\n" \
      "↑|up|nach oben|arriba|vers le haut|su|omhoog|para cima\n" \
      "↓|down|nach unten|abajo|vers le bas|giù|omlaag|para baixo\n" \
      "↔|to and from|hin und zurück|de ida y vuelta|aller-retour|andata e ritorno|heen en terug|ida e volta\n" \
      "⇔|if and only if|genau dann, wenn|si y solo si|si et seulement si|se e solo se|dan en slechts dan als|se e somente se\n" \
      "⇐|is implied by|folgt aus|se deduce de|est impliqué par|è implicato da|volgt uit|é implicado por\n" \
      "↦|maps to|wird abgebildet auf|se asigna a|donne|va in|wordt afgebeeld op|mapeia para\n" \
      "§|section|Paragraf|sección|section|sezione|paragraaf|seção\n" \
      "¶|paragraph|Absatz|párrafo|paragraphe|paragrafo|alinea|parágrafo\n" \
      "©|copyright|Copyright|copyright|copyright|copyright|copyright|copyright\n" \
      "®|registered|eingetragen|registrado|déposé|registrato|geregistreerd|registrado\n" \
      "™|trademark|Marke|marca|marque|marchio|handelsmerk|marca\n" \
      "′|prime|Strich|prima|prime|primo|accent|linha\n" \
      "″|double prime|zwei Strich|doble prima|seconde|secondo|dubbel accent|duas linhas\n" \
      "↵|return|Eingabe|intro|entrée|invio|enter|enter\n" \
      "€|euros|Euro|euros|euros|euro|euro|euros\n" \
      "£|pounds|Pfund|libras|livres|sterline|pond|libras\n" \
      "¥|yen|Yen|yenes|yens|yen|yen|ienes\n" \
      "¢|cents|Cent|centavos|cents|centesimi|cent|centavos\n" \
      "₹|rupees|Rupien|rupias|roupies|rupie|roepies|rupias\n" \
      "₩|won|Won|wones|wons|won|won|wons\n" \
      "₿|bitcoin|Bitcoin|bitcoin|bitcoin|bitcoin|bitcoin|bitcoin\n" \
      "−|minus|minus|menos|moins|meno|min|menos\n" \
      "power|to the power of|hoch|elevado a|puissance|elevato alla|tot de macht|elevado a\n" \
      "⊃|superset of|Obermenge von|superconjunto de|sur-ensemble de|sovrainsieme di|superverzameling van|superconjunto de\n" \
      "⊄|not a subset of|keine Teilmenge von|no es subconjunto de|pas un sous-ensemble de|non sottoinsieme di|geen deelverzameling van|não é subconjunto de\n" \
      "⊅|not a superset of|keine Obermenge von|no es superconjunto de|pas un sur-ensemble de|non sovrainsieme di|geen superverzameling van|não é superconjunto de\n" \
      "∅|the empty set|die leere Menge|el conjunto vacío|l\047ensemble vide|l\047insieme vuoto|de lege verzameling|o conjunto vazio\n" \
      "∋|contains|enthält|contiene|contient|contiene|bevat|contém\n" \
      "∌|does not contain|enthält nicht|no contiene|ne contient pas|non contiene|bevat niet|não contém\n" \
      "∖|without|ohne|menos|privé de|meno|zonder|menos\n" \
      "∴|therefore|also|por lo tanto|donc|quindi|dus|portanto\n" \
      "∵|because|weil|porque|parce que|perché|omdat|porque\n" \
      "≪|much less than|viel kleiner als|mucho menor que|très inférieur à|molto minore di|veel kleiner dan|muito menor que\n" \
      "≫|much greater than|viel größer als|mucho mayor que|très supérieur à|molto maggiore di|veel groter dan|muito maior que\n" \
      "≮|not less than|nicht kleiner als|no menor que|pas inférieur à|non minore di|niet kleiner dan|não menor que\n" \
      "≯|not greater than|nicht größer als|no mayor que|pas supérieur à|non maggiore di|niet groter dan|não maior que\n" \
      "∘|composed with|verknüpft mit|compuesta con|rond|composto|na|composta com\n" \
      "⊗|tensor|Tensor|tensor|tenseur|tensore|tensor|tensor\n" \
      "⊥|perpendicular to|senkrecht auf|perpendicular a|perpendiculaire à|perpendicolare a|loodrecht op|perpendicular a\n" \
      "⊢|proves|beweist|demuestra|démontre|dimostra|bewijst|prova\n" \
      "∣|divides|teilt|divide a|divise|divide|deelt|divide\n" \
      "∤|does not divide|teilt nicht|no divide a|ne divise pas|non divide|deelt niet|não divide\n" \
      "∥|parallel to|parallel zu|paralelo a|parallèle à|parallelo a|evenwijdig aan|paralelo a\n" \
      "norm|the norm of|die Norm von|la norma de|la norme de|la norma di|de norm van|a norma de\n" \
      "∠|angle|Winkel|ángulo|angle|angolo|hoek|ângulo\n" \
      "≔|is defined as|ist definiert als|se define como|est défini comme|è definito come|is gedefinieerd als|é definido como\n" \
      "∎|end of proof|was zu beweisen war|lo que se quería demostrar|ce qu\047il fallait démontrer|come volevasi dimostrare|wat te bewijzen was|como se queria demonstrar\n" \
      "⌈|the ceiling of|die Aufrundung von|el techo de|la partie entière supérieure de|la parte intera superiore di|de afronding naar boven van|o teto de\n" \
      "⌊|the floor of|die Abrundung von|el suelo de|la partie entière de|la parte intera di|de afronding naar beneden van|o piso de\n" \
      "⌀|diameter|Durchmesser|diámetro|diamètre|diametro|diameter|diâmetro\n" \
      "‱|per ten thousand|pro zehntausend|por diez mil|pour dix mille|per diecimila|per tienduizend|por dez mil\n" \
      "※|note|Hinweis|nota|remarque|nota|opmerking|nota\n" \
      "℡|telephone|Telefon|teléfono|téléphone|telefono|telefoon|telefone\n" \
      "℻|fax|Fax|fax|fax|fax|fax|fax\n" \
      "℅|care of|zu Händen von|a la atención de|aux bons soins de|presso|per adres|aos cuidados de\n" \
      "℗|sound recording copyright|Tonträger-Copyright|copyright fonográfico|droits phonographiques|copyright fonografico|fonogram-copyright|direitos fonográficos\n" \
      "℞|prescription|Rezept|receta|ordonnance|ricetta|recept|receita\n" \
      "℮|estimated|geschätzt|estimado|estimé|stimato|geschat|estimado\n" \
      "⌘|Command|Befehlstaste|Comando|Commande|Comando|Command|Command\n" \
      "⌥|Option|Wahltaste|Opción|Option|Opzione|Option|Opção\n" \
      "⌃|Control|Control|Control|Contrôle|Controllo|Control|Control\n" \
      "⇧|Shift|Umschalttaste|Mayúsculas|Maj|Maiuscole|Shift|Shift\n" \
      "⇪|Caps Lock|Feststelltaste|Bloq Mayús|Verr Maj|Bloc Maiusc|Caps Lock|Caps Lock\n" \
      "⇥|Tab|Tab|Tab|Tab|Tab|Tab|Tab\n" \
      "⌫|Backspace|Rückschritttaste|Retroceso|Retour arrière|Backspace|Backspace|Backspace\n" \
      "⌦|Delete|Entfernen|Suprimir|Supprimer|Canc|Delete|Delete\n" \
      "⎋|Escape|Escape|Escape|Échap|Esc|Escape|Esc\n" \
      "ohm|ohms|Ohm|ohmios|ohms|ohm|ohm|ohms\n" \
      "kΩ|kilohms|Kiloohm|kiloohmios|kilohms|kiloohm|kiloohm|quilo-ohms\n" \
      "MΩ|megohms|Megaohm|megaohmios|mégohms|megaohm|megaohm|megaohms\n" \
      "GΩ|gigaohms|Gigaohm|gigaohmios|gigaohms|gigaohm|gigaohm|gigaohms\n" \
      "mΩ|milliohms|Milliohm|miliohmios|milliohms|milliohm|milliohm|miliohms\n" \
      "₽|rubles|Rubel|rublos|roubles|rubli|roebel|rublos\n" \
      "₺|lira|Lira|liras|livres turques|lire turche|lira|liras\n" \
      "₴|hryvnias|Hrywnja|grivnas|hryvnias|grivnie|hryvnia|grívnias\n" \
      "₪|shekels|Schekel|séqueles|shekels|shekel|sjekel|shekels\n" \
      "₱|pesos|Peso|pesos|pesos|pesos|peso|pesos\n" \
      "₦|naira|Naira|nairas|nairas|naira|naira|nairas\n" \
      "₫|dong|Dong|dongs|dongs|dong|dong|dongs\n" \
      "₸|tenge|Tenge|tenges|tenges|tenge|tenge|tenges\n" \
      "₾|lari|Lari|laris|laris|lari|lari|laris\n" \
      "₼|manat|Manat|manats|manats|manat|manat|manats\n" \
      "₡|colones|Colón|colones|colóns|colón|colón|colones\n" \
      "₲|guaranis|Guaraní|guaraníes|guaranis|guaraní|guarani|guaranis\n" \
      "₵|cedis|Cedi|cedis|cedis|cedi|cedi|cedis\n" \
      "₭|kip|Kip|kips|kips|kip|kip|kips\n" \
      "₮|tugriks|Tögrög|tugriks|tugriks|tugrik|tugrik|tugriks\n" \
      "฿|baht|Baht|bahts|bahts|baht|baht|bahts\n" \
      "yes|yes|ja|sí|oui|sì|ja|sim\n" \
      "no|no|nein|no|non|no|nee|não\n" \
      "warning|warning|Warnung|advertencia|attention|attenzione|waarschuwing|aviso\n" \
      "checked|checked|angekreuzt|marcado|coché|selezionato|aangevinkt|marcado\n" \
      "unchecked|unchecked|nicht angekreuzt|sin marcar|non coché|non selezionato|niet aangevinkt|desmarcado\n" \
      "done|done|erledigt|hecho|fait|fatto|klaar|feito\n" \
      "not done|not done|offen|pendiente|pas fait|da fare|nog te doen|pendente\n" \
      "star|star|Stern|estrella|étoile|stella|ster|estrela\n" \
      "stars|%d stars|%d Sterne|%d estrellas|%d étoiles|%d stelle|%d sterren|%d estrelas\n" \
      "rating|%d of %d stars|%d von %d Sternen|%d de %d estrellas|%d étoiles sur %d|%d stelle su %d|%d van %d sterren|%d de %d estrelas\n" \
      "rating one|1 of %d stars|1 von %d Sternen|1 de %d estrellas|1 étoile sur %d|1 stella su %d|1 van %d sterren|1 de %d estrelas\n" \
      "math sign|math sign|mathematisches Zeichen|signo matemático|signe mathématique|segno matematico|wiskundig teken|sinal matemático\n" \
      "currency sign|currency sign|Währungszeichen|signo de moneda|symbole monétaire|simbolo di valuta|valutateken|símbolo de moeda\n" \
      "symbol|symbol|Symbol|símbolo|symbole|simbolo|symbool|símbolo\n" \
      "numeral|numeral|Zahlzeichen|numeral|chiffre|numerale|cijfer|numeral\n" \
      "ℵ|aleph|Aleph|alef|aleph|aleph|alef|alef\n" \
      "ℶ|beth|Beth|bet|beth|beth|beth|bet\n" \
      "ℷ|gimel|Gimel|guímel|guimel|ghimel|gimel|guímel\n" \
      "ℸ|daleth|Dalet|dálet|daleth|dalet|dalet|dálete\n" \
      "code block|Here is a code block.|Hier ist ein Codeblock.|Aquí hay un bloque de código.|Voici un bloc de code.|Ecco un blocco di codice.|Hier is een codeblok.|Aqui está um bloco de código.\n" \
      "code block in|Here is a code block in %s.|Hier ist ein Codeblock in %s.|Aquí hay un bloque de código en %s.|Voici un bloc de code en %s.|Ecco un blocco di codice in %s.|Hier is een codeblok in %s.|Aqui está um bloco de código em %s.\n" \
      "footnote|Footnote %s:|Fußnote %s:|Nota al pie %s:|Note de bas de page %s:|Nota a piè di pagina %s:|Voetnoot %s:|Nota de rodapé %s:\n" \
      "long string|a long string|eine lange Zeichenkette|una cadena larga|une longue chaîne|una stringa lunga|een lange tekenreeks|uma cadeia longa\n" \
      "link to|a link to|ein Link zu|un enlace a|un lien vers|un link a|een link naar|um link para\n" \
      "rest too long|The rest is too long to read aloud.|Der Rest ist zu lang zum Vorlesen.|El resto es demasiado largo para leerlo en voz alta.|Le reste est trop long pour être lu à voix haute.|Il resto è troppo lungo per essere letto ad alta voce.|De rest is te lang om voor te lezen.|O resto é longo demais para ler em voz alta.\n"
    column = index("en de es fr it nl pt", language) ? (index("en de es fr it nl pt", language) + 2) / 3 + 1 : 2
    # The captions\047 stand-ins, as the captions write them (their English row) up to and after
    # their first space, and around the name or number one holds ("%s": a code block\047s language,
    # a footnote\047s label), for stand_ins. (English reads them as they are.)
    stand_ins_count = english ? 0 : split("code block in|code block|footnote|long string|link to|rest too long", stand_in_key, "|")
    for (k = 1; k <= stand_ins_count; k++) stand_in_at[stand_in_key[k]] = k
    n = split(words, list, "\n")
    for (k = 1; k < n; k++) {
      split(list[k], row, "|")
      wording[row[1]] = row[column]
      if (row[1] in stand_in_at) english_row[stand_in_at[row[1]]] = row[2]
    }
    for (k = 1; k <= stand_ins_count; k++) {
      w = english_row[k]
      stand_in_first[k] = substr(w, 1, index(w, " ") - 1)
      w = substr(w, index(w, " ") + 1)
      stand_in_named[k] = index(w, "%s") > 0
      stand_in_head[k] = stand_in_named[k] ? substr(w, 1, index(w, "%s") - 1) : w
      stand_in_tail[k] = stand_in_named[k] ? substr(w, index(w, "%s") + 2) : ""
    }
    # Signs said with the words of another row ("|" cannot stand in the table).
    wording["|"] = wording["pipe"]; wording["≈"] = wording["about"]; wording["№"] = wording["number"]
    wording["⊆"] = wording["⊂"]; wording["⋅"] = wording["·"] = wording["×"]
    # The ordinals from 1 to 10 and the tens, for ordinal: Spanish, Portuguese, Italian.
    if (language == "es") split("primero segundo tercero cuarto quinto sexto séptimo octavo noveno décimo", ordinal_word, " ")
    if (language == "pt") split("primeiro segundo terceiro quarto quinto sexto sétimo oitavo nono décimo", ordinal_word, " ")
    if (language == "it") split("primo secondo terzo quarto quinto sesto settimo ottavo nono decimo", ordinal_word, " ")
    split("décimo vigésimo trigésimo " (language == "es" ? "cuadragésimo quincuagésimo" : "quadragésimo quinquagésimo") \
          " sexagésimo septuagésimo octogésimo nonagésimo", ordinal_ten, " ")
    # What stands before or after a "-" that makes it a minus before a name of one letter (last_names):
    # a relation or an operator, in words or as a sign.
    minus_before = wording["="] "|" wording["+"] "|" wording["×"] "|" wording["÷"] "|" wording["<"] "|" wording[">"] "|" \
                   wording["≤"] "|" wording["≥"] "|" wording["≠"] "|" wording["−"]
    minus_after = "^ ?([-+*/=]|" minus_before ")( |$)"
    minus_before = "((^|[ \t])(" minus_before ")|[-+*/=<>^]) ?$"
    # Greek letters, small (U+03B1-03C9) and capital (U+0391-03A9), by their names.
    split("alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu nu xi omicron pi rho sigma sigma " \
          "tau upsilon phi chi psi omega", list, " ")
    if (language ~ /^(es|it|nl|pt)$/) list[1] = "alfa"
    for (k = 1; k <= 25; k++) {
      greek[k <= 15 ? "\316" sprintf("%c", 176 + k) : "\317" sprintf("%c", 127 + k - 15)] = list[k]
      if (k != 18) greek["\316" sprintf("%c", 144 + k)] = list[k]
    }
    # What the last step looks at: every ASCII sign but "," and ";" (which the voices keep as a
    # pause wherever they stand), and every character outside ASCII.
    lone_sign = "[!-+./:<-@[-`{-~\\-]|[\300-\367][\200-\277]*"
    # Variants of a sign that a rule or a row reads are taken as that sign before any rule reads
    # the line (variants): arrows by the way they point ("⟶" as "→", "↗" as "↑"; the keys of a
    # keyboard, "⇧" Shift, have rows of their own), relations and operators written otherwise
    # ("≅" as "≈", "⩽" as "≤", "∕" as "/", "∗" as "*"), dashes, doubled marks ("‼" as "!!"), the
    # letters of mathematics ("ℝ" as "R", "𝑥" as "x"), "℃" as "°C", the small and full-width forms of
    # ASCII, and the units in squares ("㎏" as "kg").
    split("⟶ → ⇢ → ⇨ → ⇾ → ⟿ → ↝ → ⇝ → ↠ → ↣ → ⇉ → ⇶ → ⤍ → ⤏ → ⤑ → ⤳ → ⇀ → ⇁ → ￫ → " \
          "➔ → ➙ → ➛ → ➜ → ➝ → ➞ → ➟ → ➠ → ➢ → ➣ → ➤ → ➧ → ➨ → ➩ → ➪ → ➫ → ➬ → ➭ → ➮ → ➯ → " \
          "➱ → ➲ → ➳ → ➵ → ➸ → ➺ → ➻ → ➼ → ➽ → ➾ → ➡ → ⭢ → ⭬ → ⭲ → ⮕ → ⮊ → ⯮ → " \
          "⬅ ← ⭠ ← ⭪ ← ⭰ ← ⮈ ← ⯬ ← ⬄ ↔ ⬌ ↔ ⭤ ↔ ⭾ ⇥ ⮐ ↵ ⮑ ↵ " \
          "⬆ ↑ ⭡ ↑ ⭫ ↑ ⭱ ↑ ⮉ ↑ ⯭ ↑ ⬀ ↑ ⬁ ↑ ⬈ ↑ ⬉ ↑ ⭦ ↑ ⭧ ↑ ⬇ ↓ ⭣ ↓ ⭭ ↓ ⭳ ↓ ⮋ ↓ ⯯ ↓ ⬂ ↓ ⬃ ↓ ⬊ ↓ ⬋ ↓ ⭨ ↓ ⭩ ↓ " \
          "⟵ ← ⇠ ← ⇦ ← ⇽ ← ↜ ← ⇜ ← ↞ ← ↢ ← ⇇ ← ⤌ ← ⤎ ← ↼ ← ↽ ← ￩ ← ⟷ ↔ ⇿ ↔ ↭ ↔ ⇄ ↔ ⇆ ↔ ⇋ ↔ ⇌ ↔ " \
          "⟹ ⇒ ⟾ ⇒ ⤇ ⇒ ⇛ ⇒ ⟸ ⇐ ⟽ ⇐ ⤆ ⇐ ⇚ ⇐ ⟺ ⇔ ⟼ ↦ " \
          "⇡ ↑ ⇑ ↑ ⇈ ↑ ↟ ↑ ↥ ↑ ⟰ ↑ ⤊ ↑ ↗ ↑ ⇗ ↑ ↖ ↑ ⇖ ↑ ➚ ↑ ➶ ↑ ➹ ↑ ￪ ↑ " \
          "⇣ ↓ ⇓ ↓ ⇊ ↓ ↡ ↓ ↧ ↓ ⟱ ↓ ⤋ ↓ ↘ ↓ ⇘ ↓ ↙ ↓ ⇙ ↓ ➘ ↓ ➴ ↓ ➷ ↓ ￬ ↓ ⏎ ↵ " \
          "≅ ≈ ≃ ≈ ≒ ≈ ≓ ≈ ≊ ≈ ≋ ≈ ⩽ ≤ ≦ ≤ ⩾ ≥ ≧ ≥ ⊊ ⊂ ⊋ ⊃ ⊇ ⊃ ⊈ ⊄ ⊉ ⊅ ∊ ∈ ∍ ∋ ∡ ∠ ∢ ∠ ⟂ ⊥ " \
          "∮ ∫ ∬ ∫ ∭ ∫ ∯ ∫ ∰ ∫ ⊻ ⊕ ⨯ × ∙ ⋅ ⋯ … ⋮ … ⋰ … ⋱ … ￢ ¬ ⁒ − " \
          "‐ - ‑ - ‒ – ― — ⁄ / ∕ / ∗ * ⁎ * ¦ | ￤ | ￨ | ∼ ~ ⁓ ~ 〜 ~ ‼ !! ⁇ ?? ⁈ ?! ‽ ?! ⁉ !? ⸮ ? ⁃ • ⁋ ¶ ⁏ ; " \
          "ℂ C ℍ H ℕ N ℙ P ℚ Q ℝ R ℤ Z ℓ l ℯ e ⅇ e ⅈ i ⅉ j ⅆ d ⅅ D ℎ h K K Å Å Ω Ω ℊ g ℋ H ℌ H " \
          "ℐ I ℑ I ℒ L ℛ R ℜ R ℨ Z ℬ B ℭ C ℰ E ℱ F ℳ M ℴ o ℃ °C ℉ °F ₨ ₹ " \
          "﹢ + ﹣ - ﹤ < ﹥ > ﹦ = ﹨ \\ ﹩ $ ﹪ % ﹫ @ ﹠ & ﹟ # ﹡ * ﹗ ! ﹖ ? ﹕ : ﹔ ; ￠ ¢ ￡ £ ￥ ¥ ￦ ₩", list, " ")
    # (variant_sign matches them all: a bracket of last bytes for each lead of a variant\047s bytes.)
    for (k = 1; k in list; k += 2) {
      variant[list[k]] = list[k + 1]
      n = length(list[k])
      last_bytes[substr(list[k], 1, n - 1)] = last_bytes[substr(list[k], 1, n - 1)] substr(list[k], n)
    }
    # (The full-width forms of ASCII, U+FF01-FF5E, the units in squares of U+3371-337A and
    # U+3380-33DF ("㎏" as "kg", unit_of), the letters and digits of mathematics, U+1D400-1D7FF
    # ("𝑥" as "x", math_letter), and the arrows of U+1F800-1F8FF are found by their code points:
    # variants. Those arrows point the way arrow_ways says, one letter each from
    # U+1F800 on: "L" left, "R" right, "U" up, "D" down (north and south too, as "↗" and "↘"), "B"
    # both ways, "V" up and down; "-" none, a shaft, which sign_kind says is an arrow.)
    variant_sign = "\357\274[\201-\277]|\357\275[\200-\236]|\360\237[\240-\243][\200-\277]|\343(\215[\261-\272]|\216[\200-\277]|\217[\200-\237])|" \
                   "\360\235[\220-\237][\200-\277]"
    arrow_ways = "LURDLURDLURD----LURDLURDLURDLURDLURDLURDLURDLURDLURDLURDLURDLURDLURDLURD--------LURDUUDDBV------" \
                 "LURDUUDDLURDUUDDLURDUUDDLURDUUDDLURDUUDD--------LURDLURDLURD----LRLRLRLRLRLR----UR"
    split("L ← R → U ↑ D ↓ B ↔ V ↕", list, " ")
    for (k = 1; k in list; k += 2) arrow_way[list[k]] = list[k + 1]
    split("∂ ε θ κ φ ρ π", math_greek, " ")
    for (k in last_bytes) variant_sign = variant_sign "|" k "[" last_bytes[k] "]"
    # Digits written otherwise, each a digit_form: superscripts and subscripts, fractions (as
    # "1/3", which the voices read as a fraction), numbers and letters in circles or brackets
    # (U+2460-24FF, the dingbats U+2776-2793) and Roman numerals (U+2160-2188).
    split("⁰ 0 ¹ 1 ² 2 ³ 3 ⁴ 4 ⁵ 5 ⁶ 6 ⁷ 7 ⁸ 8 ⁹ 9 ⁺ + ⁻ - ⁼ = ⁽ ( ⁾ ) ⁿ n ⁱ i", list, " ")
    for (k = 1; k in list; k += 2) superscript[list[k]] = list[k + 1]
    split("₀ 0 ₁ 1 ₂ 2 ₃ 3 ₄ 4 ₅ 5 ₆ 6 ₇ 7 ₈ 8 ₉ 9 ₊ + ₋ - ₌ = ₍ ( ₎ ) ₐ a ₑ e ₒ o ₓ x ₔ e ₕ h ₖ k ₗ l ₘ m " \
          "ₙ n ₚ p ₛ s ₜ t ᵢ i ⱼ j ᵣ r ᵤ u ᵥ v", list, " ")
    for (k = 1; k in list; k += 2) subscript[list[k]] = list[k + 1]
    # Letters written raised (the modifier letters of U+1D2C-1D5B, U+1D9C-1DBF and U+2C7D; not
    # those of phonetics before U+0300, "kʰ"), for last_names.
    split("ᴬ A ᴮ B ᴰ D ᴱ E ᴳ G ᴴ H ᴵ I ᴶ J ᴷ K ᴸ L ᴹ M ᴺ N ᴼ O ᴾ P ᴿ R ᵀ T ᵁ U ⱽ V ᵂ W ᵃ a ᵇ b ᶜ c ᵈ d ᵉ e ᶠ f " \
          "ᵍ g ᵏ k ᵐ m ᵒ o ᵖ p ᵗ t ᵘ u ᵛ v ᶻ z", list, " ")
    for (k = 1; k in list; k += 2) raised[list[k]] = list[k + 1]
    # The marks that combine with the character before them (U+0300-036F, U+1DC0-1DFF, U+20D0-20FF,
    # U+FE20-FE2F and the stems and flags of musical notes, U+1D165-1D169, U+1D16D-1D172,
    # U+1D17B-1D182, U+1D185-1D18B, U+1D1AA-1D1AD): they go with a sign named.
    combining_marks = "^(\314[\200-\277]|\315[\200-\257]|\341\267[\200-\277]|\342\203[\220-\277]|\357\270[\240-\257]|" \
                      "\360\235\205[\245-\251\255-\262\273-\277]|\360\235\206[\200-\202\205-\213\252-\255])+"
    split("⅐ 1/7 ⅑ 1/9 ⅒ 1/10 ⅓ 1/3 ⅔ 2/3 ⅕ 1/5 ⅖ 2/5 ⅗ 3/5 ⅘ 4/5 ⅙ 1/6 ⅚ 5/6 ⅛ 1/8 ⅜ 3/8 ⅝ 5/8 ⅞ 7/8 ↉ 0/3", list, " ")
    for (k = 1; k in list; k += 2) digit_form[list[k]] = list[k + 1]
    # (The numbers and letters in circles or brackets are found by their code points: digit_of.)
    digit_form["⓪"] = digit_form["⓿"] = digit_form["〇"] = "0"
    split("1 2 3 4 5 6 7 8 9 10 11 12 50 100 500 1000", list, " ")
    for (k = 1; k <= 16; k++) roman[utf8(8543 + k)] = roman[utf8(8559 + k)] = list[k]
    roman["ↀ"] = 1000; roman["ↁ"] = 5000; roman["ↂ"] = 10000; roman["ↅ"] = 6; roman["ↆ"] = 50; roman["ↇ"] = 50000; roman["ↈ"] = 100000
    # The currencies of the rows above that not every voice reads with an amount ("€5", "5 £" and
    # "$5" every voice reads): said with their amounts.
    split("¥ ¢ ₹ ₩ ₿ ₽ ₺ ₴ ₪ ₱ ₦ ₫ ₸ ₾ ₼ ₡ ₲ ₵ ₭ ₮ ฿", list, " ")
    for (k in list) money[list[k]] = 1
    # What the signs of marks say (its words are rows of the table), and the arrows that point
    # right, which begin a sentence as a bullet (U+2192, U+2794-27BE, U+2B62, U+2B95 and those of
    # U+1F800-1F8FF). mark_sign finds them all (by their bytes: a short expression every line is
    # tested with), and the other arrows of U+1F800-1F8FF, which marks leaves to variants.
    split("✓ yes ✔ yes ✅ yes ✕ no ✖ no ✗ no ✘ no ❌ no ❎ no ⚠ warning ☐ unchecked ☑ checked ☒ checked ⮽ checked " \
          "★ star ☆ star ⭑ star ⭒ star → bullet ⭢ bullet ⮕ bullet", list, " ")
    for (k = 1; k in list; k += 2) mark_kind[list[k]] = list[k + 1]
    mark_sign = "\342(\234[\205\223-\230]|\235[\214\216]|\232\240|\230[\205\206\220-\222]|\255[\221\222\242]|\256[\225\275]|\206\222|\236[\224-\276])|" \
                "\360\237[\240-\243][\200-\277]"
    for (k = 128; k < 256; k++) byte_value[sprintf("%c", k)] = k
    split("commit commits committed cherry-pick cherry-picked revert reverted checkout rebase reset hash sha " \
          "show fixup squash onto", list, " ")
    for (k in list) git_word[list[k]] = 1
    # Kana and ideographs (U+3040-9FFF) and Hangul syllables; CJK and full-width punctuation
    # (U+3000-303F, the katakana middle dot U+30FB, U+FF00-FF5F) inside a run of them (the dot
    # alone, between Latin words, is a bullet: decoration). Not the numbers in circles (U+3248-325F,
    # U+32B1-32BF; digit_of) nor the units in squares (U+3371-337A, U+3380-33DF; variants) of
    # those blocks, which are read as they are written.
    cjk_letter = "(\343([\201\202\204-\210\213\214\220-\277][\200-\277]|\203[\200-\272\274-\277]|\211[\200-\207\240-\277]|\212[\200-\260]|\215[\200-\260\273-\277]|\217[\240-\277])|[\344-\351][\200-\277][\200-\277]|\352[\260-\277][\200-\277]|[\353\354][\200-\277][\200-\277]|\355[\200-\236][\200-\277]|\357\275[\246-\277]|\357\276[\200-\237])"
    cjk_mark = "(\343\200[\200-\277]|\343\203\273|\357\274[\200-\277]|\357\275[\200-\237])"
    cjk_run = cjk_letter "((" cjk_mark "| )*" cjk_letter ")*"
    # Operators read the same between operands as on their own.
    said["<"] = "less than"; said[">"] = "greater than"
    said["<="] = "less than or equal to"; said[">="] = "greater than or equal to"
    said["="] = "equals"; said["=="] = "double equals"; said["==="] = "triple equals"
    said["!="] = "not equal to"; said["!=="] = "strictly not equal to"
    said["+="] = "plus equals"; said["-="] = "minus equals"; said["*="] = "times equals"; said["/="] = "slash equals"
    said["%="] = "mod equals"; said["&="] = "and equals"; said["|="] = "or equals"; said["^="] = "xor equals"
    said["**="] = "power equals"; said["<<="] = "shift left equals"; said[">>="] = "shift right equals"
    said["&&="] = "and equals"; said["||="] = "or equals"; said["??="] = "or else equals"
    said["<<"] = "shift left"; said[">>"] = "shift right"
    said["=>"] = "arrow"; said["::"] = "double colon"; said["|"] = "pipe"; said["~"] = "tilde"; said["+"] = "plus"
    said["++"] = "plus plus"; said["\\"] = "backslash"
    # Operators whose reading between operands is not their name.
    between["&&"] = "and"; name["&&"] = "double ampersand"
    between["||"] = "or"; name["||"] = "double pipe"
    between["&"] = "and"; name["&"] = "ampersand"
    between["%"] = "mod"; name["%"] = "percent"
    between["^"] = "xor"; name["^"] = "caret"
    between["->"] = "to"; name["->"] = "arrow"
    between["<-"] = "from"; name["<-"] = "left arrow"
    between["*"] = "times"
    between["**"] = "to the power of"; name["**"] = "double star"
    between["??"] = "or else"; name["??"] = "double question mark"
    # "-" and "/" are read by where they stand (relation); on their own they are named.
    name["-"] = "minus"; name["/"] = "slash"
    # Words of running prose: an operator between two of them is named, not read as a relation
    # ("use && here" is "use double ampersand here").
    split("an the use used uses using of with without instead than like to from replace replaced replaces by " \
          "is are was were not and or no as into for need needs needed write wrote writes add added adds " \
          "remove removed removes operator operators sign signs each every both either", list, " ")
    for (k in list) prose[list[k]] = 1
    # Words after which a dash or a slash is named ("use - here"), not a pause between words: the
    # English ones, and in another reading language its own too ("verwende - hier"), one column a
    # language from German on (prose_dashes).
    split("use used uses using with without instead replace replaced replaces add added adds remove removed " \
          "removes write wrote writes need needs needed type typed", list, " ")
    for (k in list) naming[list[k]] = 1
    n = split(own_words("verwende verwenden verwendet nutze nutzen nutzt benutze benutzen benutzt mit ohne statt ersetze ersetzen " \
          "ersetzt schreibe schreiben schreibt tippe tippen tippt brauchst braucht brauchen|" \
          "usa usar usado usando con sin reemplaza reemplazar reemplazado añade añadir quita quitar escribe escribir " \
          "escrito teclea teclear necesita necesitas|" \
          "utilisez utilise utiliser utilisé avec sans remplacez remplace remplacer ajoutez ajoute ajouter supprimez " \
          "supprime supprimer écrivez écris écrire tapez tape taper|" \
          "usa usare usato usando con senza sostituisci sostituire aggiungi aggiungere rimuovi rimuovere scrivi scrivere " \
          "scritto digita digitare|" \
          "gebruik gebruiken gebruikt met zonder vervang vervangen voeg verwijder verwijderen schrijf schrijven typ typen|" \
          "use usar usa usado usando com sem substitua substituir adicione adicionar remova remover escreva escrever " \
          "digite digitar"), row, " ")
    for (k = 1; k <= n; k++) naming[row[k]] = 1
    rate_count = split("s second sec second secs second seconds second ms millisecond min minute mins minute minute minute " \
          "minutes minute h hour hr hour hrs hour hour hour hours hour d day day day days day wk week week week " \
          "weeks week month month months month yr year yrs year year year years year", list, " ")
    for (k = 1; k < rate_count; k += 2) rate_units[list[k]] = list[k + 1]
    # The units of time of the reading language too, one column a language from German on ("3 %/Tag").
    n = split(own_words("Sek second Sekunde second Minute minute Std hour Stunde hour Tag day Woche week Monat month Jahr year|" \
          "seg second segundo second minuto minute hora hour día day semana week mes month año year|" \
          "seconde second heure hour jour day semaine week mois month an year|" \
          "secondo second minuto minute ora hour giorno day settimana week mese month anno year|" \
          "seconde second minuut minute uur hour dag day maand month jaar year|" \
          "segundo second minuto minute hora hour dia day semana week mês month ano year"), row, " ")
    for (k = 1; k < n; k += 2) rate_units[row[k]] = row[k + 1]
    rate_unit = ""
    for (k in rate_units) rate_unit = rate_unit (rate_unit == "" ? "" : "|") k
    rate_unit = "[0-9]([A-Za-z]*| [A-Za-z]+| ?%)\\/(" rate_unit ")([^A-Za-z0-9_\\/\200-\377]|$)"
  }
  {
    s = $0
    if (index(s, "\006")) s = stand_ins(s)
    if (s ~ mark_sign) s = marks(s)
    s = ids(cjk_words(s))
    if (s ~ variant_sign) s = variants(s)
    if (english) s = versions(routes(datetimes(s)))
    s = in_words(s)
    gsub(/[\002\003]/, "", s)
    s = last_names(s)
    gsub(/  +/, " ", s)
    gsub(/^ | $/, "", s)
    print s
  }

  # The reading language\047s own words of rows, one a language from German on, parted by "|": "" in English.
  function own_words(rows,    list) {
    if (english || column <= 2) return ""
    split(rows, list, "|")
    return list[column - 2]
  }

  # The pieces of a line, code spans and the text between them, each put into words.
  # `line_start` and `line_end` say whether a piece begins or ends the line: a dash there is no
  # pause, while one at a piece\047s edge inside the line stands between the piece and a code span.
  function in_words(s,    out, at) {
    out = ""
    line_start = 1
    line_end = 0
    while (match(s, /[\002\003]/)) {
      at = RSTART
      out = out code_or_prose(substr(s, 1, at - 1)) substr(s, at, 1)
      incode = substr(s, at, 1) == "\002"
      s = substr(s, at + 1)
      line_start = 0
    }
    line_end = 1
    return out code_or_prose(s)
  }
  function code_or_prose(s) {
    if (s == "") return s
    if (!incode) s = math_dollars(s)
    if (!incode && s ~ /[0-9]-[1-9]/) s = glued_ranges(s)
    # (In other languages a spaced "-" in code is marked a minus, which the last step names, and
    # one in prose is read as English reads it: prose_dashes; so are "^", "*", "~" and "/" between
    # operands: arithmetic.)
    if (!english) {
      if (incode) gsub(/ - /, " − ", s)
      else if (index(s, " - ")) s = prose_dashes(s)
      return math_signs(arithmetic(hashes(rates(s))))
    }
    if (incode && regular_expression(s)) return wording["regex"]
    if (incode) s = capital_names(s)
    s = hashes(queries(s))
    # An equation ("x = a - b", "5 - 3 = 2") reads its "-" and "/" as arithmetic in prose too.
    equation = s ~ /(^|[^<>=!+*\/%&|^~:?-])=($|[^=>])/
    # A conditional in code ("a ? b : c") reads "a then b else c".
    conditional = incode && s ~ / \? [^:]* : /
    return math_signs(signs(operators(generics(big_o(radix_numbers(rates(incode ? s : with_without(s))))))))
  }

  # Two numbers joined by "-" in prose, a range, as a spaced "-" between them is: "10-20" is "10
  # to 20" in the reading language. Only where nothing else is plainly meant: whole numbers of one
  # to four digits without a leading zero, the first the smaller, not three digits then four (a
  # telephone number, "555-1234"), nothing joined before them ("v1.10-20", "A-10-20", "9:00-17",
  # "#10-20") and no "-", "/", ":", "_" or decimal after them ("10-20-30", "10-20.5"). So dates
  # ("2024-01-05"), seasons ("2019-20") and postcodes stay as written.
  function glued_ranges(s,    out, m, l, r, before, after) {
    out = ""
    while (match(s, /[0-9]+-[1-9][0-9]*/)) {
      before = substr(s, 1, RSTART - 1)
      m = substr(s, RSTART, RLENGTH)
      after = substr(s, RSTART + RLENGTH)
      s = after
      l = substr(m, 1, index(m, "-") - 1)
      r = substr(m, index(m, "-") + 1)
      if (l !~ /^[1-9]/ || length(l) > 4 || length(r) > 4 || l + 0 >= r + 0 || length(l) == 3 && length(r) == 4 || \
          (out before) ~ /[A-Za-z0-9_.\/:#+-]$/ || after ~ /^([-\/:_]|[.,][0-9])/) out = out before m
      else out = out before l " " wording["range"] " " r
    }
    return out s
  }

  # A "-" standing alone between words in the prose of another reading language, read as the
  # English rules read it (relation, operators): between two numbers a range ("10 - 20": "10 bis
  # 20"), between a name of one letter and such a name or a number a minus ("x - 1", "a - b"), after
  # a word that names a sign the sign ("Nutze - hier": "Nutze minus hier"); between other words
  # it stays, a pause (the last step).
  function prose_dashes(s,    out, l, r, w) {
    out = ""
    while (match(s, /[A-Za-z0-9_\200-\377] - [A-Za-z0-9_]/)) {
      out = out substr(s, 1, RSTART)
      s = substr(s, RSTART + 1)
      l = out; sub(/.*[^A-Za-z0-9_.,\200-\377]/, "", l)
      r = substr(s, 4); sub(/[^A-Za-z0-9_.,].*/, "", r); sub(/[.,]+$/, "", r)
      w = "-"
      if (l ~ /^[0-9]+([.,][0-9]+)?$/ && r ~ /^[0-9]+([.,][0-9]+)?$/) w = wording["range"]
      else if (l ~ /^([0-9]+([.,][0-9]+)?|[A-Za-z])$/ && r ~ /^([0-9]+([.,][0-9]+)?|[A-Za-z])$/ || tolower(l) in naming) w = "−"
      out = out " " w " "
      s = substr(s, 4)
    }
    return out s
  }

  # Arithmetic in the text of another reading language, read as the English rules read it
  # (relation): "^" between operands written together, or spaced between numbers, is a power
  # ("x^2", "2^n": "x hoch 2"); "*" between operands "times" ("a * b", "2*3": "a mal b"); "~"
  # between numbers a range ("5~6": "5 bis 6"); "/" spaced between numbers or names of one letter,
  # and in code between such names or spaced, "divided by" ("a / b", "x/2" in code). Other
  # signs are left to the last step, which names them.
  function arithmetic(s,    out, m, op, spaced, l, r, numbers, w) {
    out = ""
    while (match(s, /[A-Za-z0-9_)] ?[*^~\/] ?[A-Za-z0-9_(]/)) {
      m = substr(s, RSTART, RLENGTH)
      out = out substr(s, 1, RSTART)
      s = substr(s, RSTART + 1)
      spaced = substr(m, 2, 1) == " "
      if (spaced != (substr(m, RLENGTH - 1, 1) == " ")) continue
      op = substr(m, spaced ? 3 : 2, 1)
      l = out; sub(/.*[^A-Za-z0-9_.]/, "", l); sub(/^\.+/, "", l)
      r = substr(s, spaced ? 4 : 2); sub(/[^A-Za-z0-9_.].*/, "", r); sub(/\.+$/, "", r)
      numbers = l ~ /^[0-9]+(\.[0-9]+)?$/ && r ~ /^[0-9]+(\.[0-9]+)?$/
      w = ""
      if (op == "^" && (!spaced || numbers)) w = wording["power"]
      else if (op == "*") w = wording["×"]
      else if (op == "~" && numbers) w = wording["range"]
      else if (op == "/" && short(l) && short(r) && (spaced || incode) || op == "/" && spaced && incode) w = wording["÷"]
      if (w == "") continue
      out = out " " w " "
      s = substr(s, spaced ? 4 : 2)
    }
    return out s
  }

  # The arrows and the signs of mathematics, which the speech server reads but a cloud voice may
  # not: words in the reading language wherever they stand, as the speech server says them.
  # "≠" is "not equal to", "≤" "less than or equal to", "≥" "greater than or equal to",
  # "÷" "divided by", "±" "plus or minus" ("±20%" too), "←" "from". "×" is "by"
  # between numbers written without spaces (a size: "1920×1080"), "times" elsewhere. "→" is "to"
  # ("A → B", "x → y", "2 → 3"), but "then" in a chain of steps (two or more in one sentence:
  # "build → test → deploy" is "build then test then deploy"). "⇒" is "implies" between
  # one-letter names or numbers and in code ("x ⇒ y"), "so" between clauses ("It fails ⇒ stop").
  function math_signs(s,    out, sign, before, after, l, r, w, chained, ahead) {
    out = ""
    chained = 0
    while (match(s, /→|←|⇒|≠|≤|≥|×|÷|±/)) {
      sign = substr(s, RSTART, RLENGTH)
      # A sentence ends between the last arrow and this one: no chain goes on.
      if (substr(s, 1, RSTART - 1) ~ /[.!?;]([ \t]|$)/) chained = 0
      before = out substr(s, 1, RSTART - 1)
      after = substr(s, RSTART + RLENGTH)
      l = before; sub(/[ \t]+$/, "", l); sub(/.*[^A-Za-z0-9_.]/, "", l); sub(/\.+$/, "", l)
      r = after; sub(/^[ \t]+/, "", r); sub(/[^A-Za-z0-9_.].*/, "", r); sub(/\.+$/, "", r)
      if (sign == "→") {
        ahead = after; sub(/[.!?;]([ \t].*)?$/, "", ahead)
        if (ahead ~ /→/) chained = 1
        w = wording[chained ? "then" : "to"]
      }
      else if (sign == "←") w = wording["from"]
      else if (sign == "⇒") w = wording[incode || short(l) && short(r) ? "implies" : "so"]
      else if (sign == "×" && before ~ /[0-9]$/ && after ~ /^[0-9]/) w = wording["by"]
      else w = wording[sign]
      out = before (before == "" || before ~ /[ \t(\[]$/ ? "" : " ") w (after == "" || after ~ /^[ \t.,;:!?)\]]/ ? "" : " ")
      s = after
    }
    return out s
  }

  # Signs that say what a line says, read before any rule sees the line (the captions show them as
  # written, since the voices that may read a line speak different languages), in the reading
  # language wherever they stand, in a table\047s cell or a code span too:
  #   - a check mark is "yes", a cross "no", the warning sign "warning" ("Build ✅, deploy ❌":
  #     "Build yes, deploy no"); beginning a sentence before its words, what those words are:
  #     "Yes:", "No:", "Warning:" ("⚠ Disk is full": "Warning: Disk is full"); but a cross that is
  #     a multiplication sign, between numbers, is one ("3 ✕ 4": "3 times 4");
  #   - a check box is "checked" or "unchecked"; beginning a sentence it is a task, as a task box
  #     is ("☐ tests": "Not done: tests", "☑ tests": "Done: tests");
  #   - stars are a rating, the filled ones of them all ("★★★☆☆": "3 of 5 stars", "★★★": "3
  #     stars"); one alone is a "star", but beginning a sentence before words a bullet, not said;
  #   - an arrow that points right beginning a sentence before words is a bullet, not said ("➤
  #     Next step"); elsewhere arrows are read by the way they point (variants, math_signs).
  function marks(s,    out, m, head, after, end, lead, kind, word, n, filled) {
    out = ""
    while (match(s, mark_sign)) {
      m = substr(s, RSTART, RLENGTH)
      head = substr(s, 1, RSTART - 1)
      after = substr(s, RSTART + RLENGTH)
      kind = m ~ /^\342\236/ ? "bullet" : m ~ /^\360/ ? (substr(arrow_ways, code_point(m) - 129023, 1) == "R" ? "bullet" : "") : mark_kind[m]
      if (kind == "") {
        out = out head m
        s = after
        continue
      }
      if (kind == "star" && match(after, /^(★|☆|⭑|⭒)+/)) {
        m = m substr(after, 1, RLENGTH)
        after = substr(after, RLENGTH + 1)
      }
      sub(/^\357\270\217/, "", after)
      # "✕" and "✖" between numbers, each perhaps with its unit, are a product or a size, "×"
      # (math_signs): "3 ✕ 4", "1920✕1080", "2 m ✖ 3 m".
      if ((m == "✕" || m == "✖") && after ~ /^[ \t]*[0-9]/ && out head ~ /[0-9]([ \t]?[A-Za-z%][A-Za-z]?)?[ \t]*$/) {
        out = out head "×"
        s = after
        continue
      }
      # (What stands before it ends a sentence in its last few characters, or is blank.)
      end = substr(out, length(out) - 7) head
      end = substr(end, length(end) - 7)
      lead = (out head ~ /^[ \t]*$/ || end ~ /[.!?]["\047)]* [ \t]*$/) && after ~ /^[ \t]*[^ \t.,;:!?]/
      if (kind == "bullet" || kind == "star" && length(m) == 3 && lead) {
        if (lead) sub(/^[ \t]+/, "", after)
        out = out head (lead ? "" : m)
        s = after
        continue
      }
      if (kind == "star") {
        n = length(m) / 3
        filled = gsub(/★|⭑/, "", m)
        if (n == 1) word = wording["star"]
        else if (filled == n) word = sprintf(wording["stars"], n)
        else if (filled == 1) word = sprintf(wording["rating one"], n)
        else word = sprintf(wording["rating"], filled, n)
        lead = 0
      } else word = wording[lead && kind ~ /checked$/ ? (kind == "checked" ? "done" : "not done") : kind]
      if (lead) {
        word = toupper(substr(word, 1, 1)) substr(word, 2) ":"
        sub(/^[ \t]*/, " ", after)
      } else if (after ~ /^[^ \t.,;:!?)\]\003]/) after = " " after
      out = out head (end ~ /[^ \t(\[\002]$/ ? " " : "") word
      s = after
    }
    return out s
  }

  # The stand-ins of the captions in the reading language ("Here is a code block in python.": "Hier
  # ist ein Codeblock in python."): the captions write one\047s first space \006 (their stand_in).
  # A stand-in cut between two caption lines, and every one in English, is read as written.
  function stand_ins(s,    out, at, k, rest, name) {
    out = ""
    while ((at = index(s, "\006")) > 0) {
      out = out substr(s, 1, at - 1)
      s = substr(s, at + 1)
      for (k = 1; k <= stand_ins_count; k++) {
        if (index(s, stand_in_head[k]) != 1 || substr(out, length(out) - length(stand_in_first[k]) + 1) != stand_in_first[k]) continue
        rest = substr(s, length(stand_in_head[k]) + 1)
        name = ""
        if (stand_in_named[k]) {
          if (!match(rest, /^[A-Za-z0-9_+#-]+/) || index(substr(rest, RLENGTH + 1), stand_in_tail[k]) != 1) continue
          name = substr(rest, 1, RLENGTH)
          rest = substr(rest, RLENGTH + length(stand_in_tail[k]) + 1)
        }
        out = substr(out, 1, length(out) - length(stand_in_first[k])) sprintf(wording[stand_in_key[k]], name)
        s = rest
        break
      }
      if (k > stand_ins_count) out = out " "
    }
    return out s
  }

  # The line with every variant of a sign written as that sign (see variant above).
  function variants(s,    out, c, way) {
    out = ""
    while (match(s, variant_sign)) {
      c = substr(s, RSTART, RLENGTH)
      # (The wave dash between numbers is a range, "10〜20", as "~" is; anywhere else decoration.)
      if (c == "〜") c = substr(s, 1, RSTART - 1) ~ /[0-9] ?$/ && substr(s, RSTART + RLENGTH) ~ /^ ?[0-9]/ ? "~" : ""
      else if (c in variant) c = variant[c]
      else if (c ~ /^\357/) c = sprintf("%c", code_point(c) - 65248)
      else if (c ~ /^\343/) {
        # (A unit that ends in a full stop, "a.m.", takes the one after it: "㏂." is "a.m.".)
        c = (substr(s, RSTART - 1, 1) ~ /[0-9]/ ? " " : "") unit_of(c)
        if (c ~ /\.$/ && substr(s, RSTART + RLENGTH, 1) == ".") c = substr(c, 1, length(c) - 1)
      }
      else if (c ~ /^\360\235/) c = math_letter(c)
      else if ((way = arrow_way[substr(arrow_ways, code_point(c) - 129023, 1)]) != "") c = way
      out = out substr(s, 1, RSTART - 1) c
      s = substr(s, RSTART + RLENGTH)
    }
    return out s
  }
  # The plain letter or digit of a letter or digit of mathematics (bold, italic, script, fraktur,
  # double-struck, sans-serif, monospace: U+1D400-1D7FF), as its compatibility form is: "𝐀" "A",
  # "𝑥" "x", "𝟙" "1", "𝜋" "π", "𝛁" "∇"; a sign of that block without one stays as written.
  function math_letter(c,    p, k) {
    p = code_point(c)
    if (p < 120484) return sprintf("%c", (k = (p - 119808) % 52) < 26 ? 65 + k : 71 + k)
    if (p < 120486) return p == 120484 ? "i" : "j"
    if (p >= 120782) return (p - 120782) % 10 ""
    if (p < 120488 || p >= 120778) return c
    k = (p - 120488) % 58
    if (k == 17) return "Θ"
    if (k < 25) return utf8(913 + k)
    if (k > 25 && k < 51) return utf8(919 + k)
    return k == 25 ? "∇" : math_greek[k - 50]
  }
  # The unit a sign of U+3371-337A or U+3380-33DF writes in a square, as its compatibility form
  # does, but with the powers and the micro sign the last step reads ("㎡" "m²", "㎧" "m/s",
  # which rates reads, "㎲" "µs"). Made the first time one is read.
  function unit_of(c,    p) {
    if (!units_made) {
      split("hPa da AU bar oV pc dm dm² dm³ IU pA nA µA mA kA KB MB GB cal kcal pF nF µF µg mg kg Hz kHz MHz GHz THz µl ml " \
            "dl kl fm nm µm mm cm km mm² cm² m² km² mm³ cm³ m³ km³ m/s m/s² Pa kPa MPa GPa rad rad/s rad/s² ps ns µs ms pV nV " \
            "µV mV kV MV pW nW µW mW kW MW kΩ MΩ a.m. Bq cc cd C/kg Co. dB Gy ha HP in KK KM kt lm ln log lx mb mil mol pH " \
            "p.m. ppm PR sr Sv Wb V/m A/m", unit_list, " ")
      units_made = 1
    }
    p = code_point(c)
    return unit_list[p < 13184 ? p - 13168 : p - 13173]
  }
  # The digits of a number or a letter in a circle or in brackets (U+2460-24FF, the dingbats
  # U+2776-2793, the numbers 21 to 50 and 10 to 80 of U+3248-325F and U+32B1-32BF,
  # astral_digits) or of a fraction, "" for any other sign.
  function digit_of(c,    p) {
    if (c in digit_form) return digit_form[c]
    if (c ~ /^\360/) return astral_digits(c)
    if (c ~ /^\343(\211[\210-\237]|\212[\261-\277])/) {
      p = code_point(c)
      return p < 12880 ? (p - 12871) * 10 "" : p < 12896 ? p - 12860 "" : p - 12941 ""
    }
    if (c !~ /^\342(\221[\240-\277]|\222|\223|\235[\266-\277]|\236[\200-\223])/) return ""
    p = code_point(c)
    if (p < 9372) return (p - 9312) % 20 + 1 ""
    if (p < 9398) return sprintf("%c", 97 + p - 9372)
    if (p < 9424) return sprintf("%c", 65 + p - 9398)
    if (p < 9450) return sprintf("%c", 97 + p - 9424)
    if (p < 9461) return p - 9440 ""
    if (p < 9471) return p - 9460 ""
    return (p - 10102) % 10 + 1 ""
  }
  # The digits, letters or words of a sign of the supplementary plane that writes them (as its
  # compatibility form does, "🄰" "A", "🄁" "0"), "" for any other sign: digits with a full stop or
  # a comma, letters in brackets, circles or squares and the words in squares (U+1F100-1F1AC),
  # segmented digits (U+1FBF0-1FBF9), Kaktovik and Mayan numerals (U+1D2C0-1D2F3), counting rods
  # (U+1D360-1D371), Aegean numbers (U+10107-10133: 1 to 9, 10 to 90, ... 90000).
  function astral_digits(c,    p) {
    if (c !~ /^\360(\237(\204|\205|\206[\200-\254]|\257[\260-\271])|\235(\213[\200-\223\240-\263]|\215[\240-\261])|\220\204[\207-\263])/) return ""
    p = code_point(c)
    if (p < 65844) return (p - 65799) % 9 + 1 substr("0000", 1, int((p - 65799) / 9))
    if (p < 119648) return p < 119520 ? p - 119488 "" : p - 119520 ""
    if (p < 119657) return p - 119647 ""
    if (p < 126976) return (p - 119656) * 10 ""
    if (p >= 130032) return p - 130032 ""
    if (p <= 127244) return p > 127232 && p < 127243 ? p - 127233 "" : "0"
    if (p >= 127248 && p <= 127369 && (p - 127248) % 32 < 26) return sprintf("%c", 65 + (p - 127248) % 32)
    if (!astral_words_made) {
      split("🄪 S 🄫 C 🄬 R 🄭 CD 🄮 WZ 🅊 HV 🅋 MV 🅌 SD 🅍 SS 🅎 PPV 🅏 WC 🅪 MC 🅫 MD 🅬 MR 🆊 P 🆋 IC 🆌 PA 🆍 SA 🆏 WC 🆐 DJ " \
            "🆛 3D 🆜 2nd-screen 🆝 2K 🆞 4K 🆟 8K 🆠 5.1 🆡 7.1 🆢 22.2 🆣 60P 🆤 120P 🆥 d 🆦 HC 🆧 HDR 🆨 Hi-Res 🆩 Lossless " \
            "🆪 SHV 🆫 UHD 🆬 VOD", astral_list, " ")
      for (p = 1; p in astral_list; p += 2) astral_word[astral_list[p]] = astral_list[p + 1]
      astral_words_made = 1
    }
    return c in astral_word ? astral_word[c] : ""
  }
  # The digit a decimal digit of a script other than Latin writes ("٣" "3", "३" "3", "𑁩" "3"), ""
  # for any other character: each script\047s ten digits follow its zero, whose code points are
  # listed (Unicode\047s decimal digits from U+0660 on, in every plane, but the full-width digits
  # and those of mathematics and of old terminals, which variants and astral_digits read). Made
  # the first time a character outside ASCII is asked.
  function script_digit(c,    list, n, k, d) {
    if (!script_digits_made) {
      n = split("1632 1776 1984 2406 2534 2662 2790 2918 3046 3174 3302 3430 3558 3664 3792 3872 4160 4240 " \
                "6112 6160 6470 6608 6784 6800 6992 7088 7232 7248 42528 43216 43264 43472 43504 43600 44016 66720 " \
                "68912 69734 69872 69942 70096 70384 70736 70864 71248 71360 71472 71904 72016 72784 73040 73120 73552 92768 " \
                "92864 93008 123200 123632 124144 125264", list, " ")
      for (k = 1; k <= n; k++) {
        for (d = 0; d < 10; d++) digit_at[list[k] + d] = d ""
      }
      script_digits_made = 1
    }
    # (What each character gives is kept: a text in a script asks for its few letters again and again.)
    if (c in digit_seen) return digit_seen[c]
    k = c ~ /^([\331-\337]|[\340-\360])/ ? code_point(c) : ""
    return digit_seen[c] = k in digit_at ? digit_at[k] : ""
  }
  # The UTF-8 bytes of the character at code point p (below U+10000), and the code point of the
  # character c.
  function utf8(p) {
    if (p < 2048) return sprintf("%c%c", 192 + int(p / 64), 128 + p % 64)
    return sprintf("%c%c%c", 224 + int(p / 4096), 128 + int(p / 64) % 64, 128 + p % 64)
  }
  function code_point(c,    n, p, k) {
    n = length(c)
    p = byte_value[substr(c, 1, 1)] % (n == 2 ? 32 : n == 3 ? 16 : 8)
    for (k = 2; k <= n; k++) p = p * 64 + byte_value[substr(c, k, 1)] - 128
    return p
  }

  # A run of CJK words: "something in Japanese" when it has kana, "... Korean" with Hangul,
  # "... Chinese or Japanese" with ideographs only (the two share them); the CJK sentence marks
  # left become their ASCII forms.
  function cjk_words(s,    out, m, kind) {
    out = ""
    while (match(s, cjk_run)) {
      m = substr(s, RSTART, RLENGTH)
      kind = "han"
      # (Kana, half-width katakana, and the signs only Japanese writes: months, hours and eras,
      # katakana in circles and squares, U+32C0-3370, U+337B-337F, and "㈱", "㈲", "㊙".)
      if (m ~ /\343(\201|\202|\203|\213|\214|\215[\200-\260\273-\277]|\210[\261\262]|\212\231)|\357(\275[\246-\277]|\276)/) kind = "ja"
      else if (m ~ /(\352[\260-\277]|[\353\354]|\355[\200-\236])/) kind = "ko"
      out = out substr(s, 1, RSTART - 1)
      if (out ~ /[^ \t(\["\047]$/) out = out " "
      out = out wording[kind]
      s = substr(s, RSTART + RLENGTH)
      if (s ~ /^[^ \t.,;:!?)\]"\047\343\357]/) s = " " s
    }
    s = out s
    gsub(/\343\200\202/, ".", s); gsub(/\343\200\201|\357\274\214/, ",", s)
    gsub(/\357\274\201/, "!", s); gsub(/\357\274\237/, "?", s)
    gsub(/\357\274\232/, ":", s); gsub(/\357\274\233/, ";", s)
    return s
  }

  # Dotted versions: "3.12.1", "v3.12", "Python/3.12", "react@18.2", "version 3.12" and a pre-release
  # such as "2.0.0-rc.1" are read part by part: "3 point 12 point 1", "version 3 point 12",
  # "Python 3 point 12", "2 point 0 point 0 RC 1"; so is a number after a name in the middle of a
  # sentence ("with Python 3.11"). A plain decimal ("3.14") stays a number, and so
  # do four numbers (an IPv4 address), a dotted date ("16.12.2025") and a number grouped in
  # thousands with dots ("1.000.000"); "HTTP/1.1", read alike either way, stays as written.
  function versions(s,    out, m, lead, before, after, parts, n, i, words, tag, pre, cut) {
    out = ""
    while (match(s, /(^|[^A-Za-z0-9_.])([vV]|[Vv]ersion |\/|@)?[0-9]+\.[0-9]+(\.[0-9]+)*(-[A-Za-z0-9]+(\.[A-Za-z0-9]+)*)?/)) {
      before = substr(s, 1, RSTART - 1)
      m = substr(s, RSTART, RLENGTH)
      after = substr(s, RSTART + RLENGTH)
      lead = ""
      if (m ~ /^[^A-Za-z0-9\/@]/) { lead = substr(m, 1, 1); m = substr(m, 2) }
      tag = ""
      if (match(m, /^([vV]|[Vv]ersion |\/|@)/)) { tag = substr(m, 1, RLENGTH); m = substr(m, RLENGTH + 1) }
      pre = ""
      if ((cut = index(m, "-")) > 0) { pre = substr(m, cut + 1); m = substr(m, 1, cut - 1) }
      n = split(m, parts, ".")
      # After a name in the middle of a sentence ("with Python 3.11") a number is a version.
      if (tag == "" && n == 2 && lead == " " && (out before) ~ /[A-Za-z0-9,;)] [A-Z][A-Za-z0-9+#]*$/) tag = " "
      # Glued to more text, a decimal or a date or an address: as it is.
      if (after ~ /^([A-Za-z0-9_]|\.[A-Za-z0-9])/ || (tag == "" && (n == 2 || n == 4 && pre == "" || \
          n == 3 && pre == "" && length(parts[3]) == 4 && parts[1] + 0 <= 31 && parts[2] + 0 <= 12 || \
          pre == "" && m ~ /^[0-9][0-9]?[0-9]?(\.[0-9][0-9][0-9])+$/)) || \
          (tag == "/" || tag == "@") && n == 2 && pre == "" && length(parts[2]) == 1) {
        out = out before lead (tag == " " ? "" : tag) m (pre != "" ? "-" pre : "")
        s = after
        continue
      }
      words = parts[1]
      for (i = 2; i <= n; i++) words = words " point " parts[i]
      if (pre != "") {
        n = split(pre, parts, ".")
        for (i = 1; i <= n; i++) words = words " " (parts[i] == "rc" ? "RC" : parts[i])
      }
      # Build metadata after a version ("1.4.2+build.7", "1.0.0+20130313"): "build" and its parts.
      if (match(after, /^\+[A-Za-z0-9]+(\.[A-Za-z0-9]+)*/) && after !~ /^.[A-Za-z0-9.]*[^A-Za-z0-9. \t.,;:!?)\]]/) {
        n = split(substr(after, 2, RLENGTH - 1), parts, ".")
        words = words " build"
        for (i = 1; i <= n; i++) if (i > 1 || parts[i] != "build") words = words " " parts[i]
        after = substr(after, RLENGTH + 1)
      }
      if (tag ~ /^[vV]$/) tag = "version "
      else if (tag == "/" || tag == "@") tag = " "
      else if (tag == " ") tag = ""
      out = out before lead tag words
      s = after
    }
    return out s
  }

  # A UUID (8-4-4-4-12 hexadecimal digits) is one unit: "an ID", in the reading language.
  function ids(s) {
    gsub(/[0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f]-[0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f]-[0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f]-[0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f]-[0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f]/, wording["id"], s)
    return s
  }

  # API routes, which the captions keep whole ("/api/v1/items/{name}", "/users/:id"): their
  # segments parted by "slash", without the braces or the colon of a parameter ("api slash v1
  # slash items slash name"). A single name after "/" keeps its slash ("/help": "slash help").
  function routes(s,    out, m, lead) {
    out = ""
    while (match(s, /(^|[ (`"\002])\/:?[A-Za-z0-9_.@+{}-]+(\/:?[A-Za-z0-9_.@+{}-]+)*/)) {
      m = substr(s, RSTART, RLENGTH)
      out = out substr(s, 1, RSTART - 1)
      s = substr(s, RSTART + RLENGTH)
      lead = m ~ /^\// ? "" : substr(m, 1, 1)
      m = substr(m, length(lead) + 2)
      gsub(/[{}]/, "", m)
      gsub(/\/:?/, " slash ", m)
      sub(/^:/, "", m)
      out = out lead (m ~ / slash / ? "" : "slash ") m
    }
    return out s
  }

  # Hexadecimal runs of seven or more characters that mix digits and letters (commit hashes) are
  # spelled, letters in capitals (so that "a" is not the article); longer than twelve they are
  # "a hash". A word followed by a number of one or two digits ("decade2", "added10") is no hash,
  # unless it is code, follows a word of git ("cherry-pick cafe12") or is an end of a range of
  # commits ("abc12..def34").
  function hashes(s,    out, m, i, c, spelled, w) {
    out = ""
    while (match(s, /[A-Za-z0-9_]+/)) {
      m = substr(s, RSTART, RLENGTH)
      out = out substr(s, 1, RSTART - 1)
      s = substr(s, RSTART + RLENGTH)
      if (length(m) < 7 || m ~ /[^0-9A-Fa-f]/ || m !~ /[0-9]/ || m !~ /[A-Fa-f]/ || \
          m ~ /^[A-Fa-f][A-Fa-f][A-Fa-f]+[0-9][0-9]?$/ && !incode && !git_before(out) && out !~ /\.\.$/ && s !~ /^\.\./) {
        out = out m
        continue
      }
      if (length(m) > 12) {
        out = out wording["hash"]
        continue
      }
      spelled = ""
      for (i = 1; i <= length(m); i++) {
        c = substr(m, i, 1)
        spelled = spelled (i > 1 ? " " : "") toupper(c)
      }
      out = out spelled
    }
    return out s
  }

  # Whether the text before ends in a word of git ("commit", "cherry-pick").
  function git_before(s) {
    sub(/[ \t]+$/, "", s)
    sub(/.*[^A-Za-z-]/, "", s)
    return tolower(s) in git_word
  }

  # Type parameters: "Vec<String>", "Option<&str>", "HashMap<String, Vec<u8>>" read "Vec of String",
  # "Option of &str" (whose "&" the operator pass names), "HashMap of String, Vec of u8",
  # "Result<(), Box<dyn Error>>" "Result of (), Box of dyn Error".
  function generics(s,    out, i, j, c, depth, ok, inner) {
    out = ""
    while (match(s, /[A-Za-z0-9_]<[A-Za-z_&\047(\[*]/)) {
      i = RSTART + 1
      depth = 1
      ok = 0
      for (j = i + 1; j <= length(s); j++) {
        c = substr(s, j, 1)
        if (c == "<") {
          if (substr(s, j - 1, 1) !~ /[A-Za-z0-9_]/) break
          depth++
        } else if (c == ">") {
          if (--depth == 0) { ok = substr(s, j + 1, 1) !~ /[A-Za-z0-9_=]/; break }
        } else if (c == " ") {
          # (A space follows a comma, or a word that qualifies a type: "Box<dyn Error>".)
          if (substr(s, j - 1, 1) != "," && substr(s, 1, j - 1) !~ /[^A-Za-z_](dyn|impl|mut|const|unsigned|struct)$/) break
        } else if (c !~ /[A-Za-z0-9_&\047*:,\[\]()]/) break
      }
      if (!ok) {
        out = out substr(s, 1, i)
        s = substr(s, i + 1)
        continue
      }
      inner = substr(s, i + 1, j - i - 1)
      gsub(/</, " of ", inner)
      gsub(/>/, "", inner)
      out = out substr(s, 1, i - 1) " of " inner
      s = substr(s, j + 1)
    }
    return out s
  }

  function operand_end(c) { return c ~ /[A-Za-z0-9_)\]"\047\200-\377]/ }
  function operand_start(c) { return c ~ /[A-Za-z0-9_(\["\047$\200-\377]/ }
  function blank(c) { return c == " " || c == "\t" }
  # A number, or a name of one letter: what "n-1" and "x/2" stand between in code.
  function short(x) { return x ~ /^([0-9]+(\.[0-9]+)?|[A-Za-z])$/ }
  # The reading of an operator between operands, or "" when it has none there ("," for a dash
  # between words, a pause).
  function relation(op, spaced, left, right,    l, r, numbers, money) {
    l = left; sub(/.*[^A-Za-z0-9_.]/, "", l); sub(/^\.+/, "", l)
    # (An amount of money counts as its number: "$5-$10" is a range.)
    r = right; money = sub(/^(\$|€|£|¥)/, "", r); sub(/[^A-Za-z0-9_.].*/, "", r); sub(/\.+$/, "", r)
    numbers = l ~ /^[0-9]+(\.[0-9]+)?$/ && r ~ /^[0-9]+(\.[0-9]+)?$/
    # "-": in code "a - b" and "n-1" are "minus" ("foo-bar" and "utf-8" are names); in prose an
    # equation or a letter and a number make it "minus" too, two numbers a range ("10 - 20" is
    # "10 to 20"; "10-20" the speech server reads so, but not "$5-$10"), other words a dash: a pause.
    if (op == "-") {
      if (!spaced && numbers && !incode && money) return "to"
      # Lines or cells of one letter prefix ("L10-L20", "A1-A9") in prose: a range too.
      if (!spaced && !incode && l ~ /^[A-Za-z][0-9]+$/ && r ~ /^[A-Za-z][0-9]+$/ && substr(l, 1, 1) == substr(r, 1, 1)) return "to"
      if (!spaced) return incode && short(l) && short(r) ? "minus" : ""
      if (incode || equation || short(l) && short(r) && !numbers) return "minus"
      return numbers ? "to" : ","
    }
    # "/": in code, in an equation and spaced between numbers or letters "divided by" ("a / b",
    # "x/2"; "origin/main" stays a name); between numbers "over" where the speech server would
    # not read a fraction ("12/12", "10/2", "0/5"; "3/4" is three quarters); between words in prose it
    # parts them ("and/or"). Three numbers or more in a row are a date when one of three is a
    # year ("12/17/2026", "2026/12/17"), which the speech server reads whole, else a list, parted
    # by "slash" ("10/20/30 ms").
    if (op == "/") {
      if (spaced) return incode || equation || numbers || short(l) && short(r) ? "divided by" : ""
      if (incode && short(l) && short(r)) return "divided by"
      if (numbers && (left ~ /[0-9](\/| slash )[0-9]+$/ || right ~ /^[0-9]+\/[0-9]/)) return numbers_date(left, right) ? "" : "slash"
      return numbers && l !~ /\./ && r !~ /\./ && (l + 0 >= r + 0 || l + 0 == 0) ? "over" : ""
    }
    # A backslash between names is a folder separator ("C:\temp\new"): it parts them.
    if (op == "\\" && !spaced) return ""
    if (op == "?" && spaced && conditional) return "then"
    if (op == ":" && spaced && conditional) return "else"
    # "~" between numbers is a range ("5~6").
    if (op == "~" && numbers) return "to"
    if (op == "^") return spaced && !(left ~ /[0-9]$/ && right ~ /^[0-9]/) ? "xor" : "to the power of"
    if (op == "->") return spaced ? "to" : "arrow"
    if (op in between) return between[op]
    return (op in said) ? said[op] : ""
  }
  # The operator named on its own ("use == here"), or "" when it is not named.
  function named(op) {
    if (op in name) return name[op]
    return (op in said) ? said[op] : ""
  }
  # A prefix operator before an operand: "!e" is "not e", "~5" "about 5", "&str" "ampersand str",
  # "<50" "less than 50".
  function prefix_reading(op, next_char) {
    # ("!56" in prose is a merge request\047s number.)
    if (op == "!") return !incode && next_char ~ /[0-9]/ ? "number" : "not"
    if (op == "~") return next_char ~ /[0-9]/ ? "about" : "tilde"
    if (op == "&") return "ampersand"
    if (op == "++") return "plus plus"
    if (op == "\\") return "backslash"
    if (op == "*") return "star"
    # "<50ms", ">=2": a bound.
    if (op ~ /^[<>]=?$/ && next_char ~ /[0-9]/) return said[op]
    return ""
  }

  # Whether the numbers parted by "/" around the one between left and right are a date: three
  # of them, one of four digits (a year) and two of one or two. (A slash before this one that was
  # read "slash" still parts the run: "1/2/2026/4" is a list of four.)
  function numbers_date(left, right,    run, parts, n, i, years) {
    run = left
    gsub(/ slash /, "/", run)
    sub(/.*[^0-9\/]/, "", run)
    sub(/^\/+/, "", run)
    match(right, /^[0-9\/]*/)
    run = run "/" substr(right, 1, RLENGTH)
    sub(/\/+$/, "", run)
    n = split(run, parts, "/")
    if (n != 3) return 0
    years = 0
    for (i = 1; i <= 3; i++) {
      if (length(parts[i]) == 4) years++
      else if (length(parts[i]) > 2) return 0
    }
    return years == 1
  }

  # Mathematics between dollars ("$x^2 + 1$", "$$E = mc^2$$"): the dollars go, what is inside is
  # read as anywhere else. Money ("$5") and variables ("$HOME", "$PATH:$HOME") have no closing
  # dollar: one must follow a sign or a letter and stand before no name.
  function math_dollars(s,    out, m, lead) {
    if (index(s, "$") == 0) return s
    out = ""
    while (match(s, /(^|[^A-Za-z0-9_$\\])\$\$?[^ $0-9]([^$]*[^ $\\])?\$\$?([^A-Za-z0-9_{($]|$)/)) {
      m = substr(s, RSTART, RLENGTH)
      out = out substr(s, 1, RSTART - 1)
      s = substr(s, RSTART + RLENGTH)
      lead = m ~ /^\$/ ? "" : substr(m, 1, 1)
      m = substr(m, length(lead) + 1)
      if (m !~ /\$$/) { s = substr(m, length(m)) s; m = substr(m, 1, length(m) - 1) }
      gsub(/^\$+|\$+$/, "", m)
      out = out lead m
    }
    return out s
  }

  # "w/" and "w/o" before a word are "with" and "without".
  function with_without(s,    out, m) {
    if (s !~ /[Ww]\//) return s
    out = ""
    while (match(s, /(^|[^A-Za-z0-9_\/.])[Ww]\/[Oo]? [A-Za-z0-9]/)) {
      m = substr(s, RSTART, RLENGTH)
      out = out substr(s, 1, RSTART - 1) (m ~ /^[Ww]\// ? "" : substr(m, 1, 1)) (m ~ /\/[Oo] .$/ ? "without " : "with ")
      s = substr(s, RSTART + RLENGTH - 1)
    }
    return out s
  }

  # A rate after a number: "100 MB/s", "5 req/s", "60 km/h", "10/min", "3 %/day" are "per
  # second", "per hour", "per minute", "percent per day" in the reading language (a voice reads
  # "/s" as a slash and an "s").
  function rates(s,    out, m, at, unit, head) {
    if (s !~ /[0-9]/ || s !~ /\//) return s
    out = ""
    while (match(s, rate_unit)) {
      m = substr(s, RSTART, RLENGTH)
      at = RSTART + index(m, "/") - 1
      unit = substr(m, index(m, "/") + 1)
      sub(/[^A-Za-z]$/, "", unit)
      # (A share, "3 %/day", says its percent: a "%" before a word would be read as an operator.)
      head = substr(s, 1, at - 1)
      if (m ~ /%\//) sub(/ ?%$/, " " wording["%"], head)
      out = out head " " wording["per " rate_units[unit]]
      s = substr(s, at + 1 + length(unit))
    }
    return out s
  }

  # Integers written in binary or octal ("0b1010", "0o755"): the base, then the digits one by one
  # (the speech server would read "0b1010" as "zero b one thousand ten").
  function radix_numbers(s,    out, m, digits) {
    if (s !~ /0[bo][0-7]/) return s
    out = ""
    while (match(s, /(^|[^A-Za-z0-9_])0(b[01]+|o[0-7]+)([^A-Za-z0-9_]|$)/)) {
      m = substr(s, RSTART, RLENGTH)
      out = out substr(s, 1, RSTART - 1)
      s = substr(s, RSTART + RLENGTH)
      if (m !~ /^0/) { out = out substr(m, 1, 1); m = substr(m, 2) }
      if (m !~ /[0-7]$/) { s = substr(m, length(m)) s; m = substr(m, 1, length(m) - 1) }
      digits = substr(m, 3)
      gsub(/./, "& ", digits)
      sub(/ $/, "", digits)
      out = out (substr(m, 2, 1) == "b" ? "binary " : "octal ") digits
    }
    return out s
  }

  # Runs of operator characters, each read where it stands between operands (spaced alike on both
  # sides: "i <= n", "i<=n"), as a prefix ("!e") or postfix ("i++"), or named on its own ("it
  # needed =="); anything else ("<agent>", "50%", "-->", ":-)", "--flag") stays as written.
  function operators(s,    out, run, before, after, lc, rc, b, t, l2, r2, sl, sr, lw, rw, w, k, read, follows) {
    out = ""
    read = 0
    while (match(s, /[<>=!&|+*\/%^~:?\\-]+/)) {
      # (follows: an operator read between operands is right before this one, as in "y = -x".)
      follows = read && RSTART == 1
      read = 0
      run = substr(s, RSTART, RLENGTH)
      before = out substr(s, 1, RSTART - 1)
      after = substr(s, RSTART + RLENGTH)
      # An operator glued to a prefix one: "a&&!b", "x=-1", "x=&y", "x<-1" (a spaced "<-" is an arrow).
      k = length(run)
      if ((!(run in said) && !(run in between) || run == "<-" && !blank(substr(before, length(before), 1))) && \
          k > 1 && substr(run, k, 1) ~ /[!~&*-]/ && ((substr(run, 1, k - 1) in said) || (substr(run, 1, k - 1) in between))) {
        after = substr(run, k) after
        run = substr(run, 1, k - 1)
      }
      lc = substr(before, length(before), 1)
      rc = substr(after, 1, 1)
      b = before; sub(/[ \t]+$/, "", b)
      t = after; sub(/^[ \t]+/, "", t)
      l2 = substr(b, length(b), 1)
      r2 = substr(t, 1, 1)
      sl = blank(lc)
      sr = blank(rc)
      if (r2 ~ /[!~&*-]/ && operand_start(substr(t, 2, 1))) r2 = "x"
      w = ""
      if (sl == sr && operand_end(l2) && operand_start(r2)) {
        lw = b; sub(/.*[^A-Za-z]/, "", lw)
        rw = t; sub(/[^A-Za-z].*/, "", rw)
        if ((run == "-" || run == "/") && sl && !incode && tolower(lw) in naming) w = named(run)
        else if (run == "-" || run == "/") w = relation(run, sl, b, t)
        # In code an operator is read between operands whatever the words around it.
        else if (sl && !incode && (tolower(lw) in prose || tolower(rw) in prose)) w = named(run)
        # "Settings > Privacy" is a menu path, not a comparison: a pause.
        else if (sl && run == ">" && lw ~ /^[A-Z][a-z]+$/ && rw ~ /^[A-Z][a-z]+$/) w = ","
        else w = relation(run, sl, b, t)
        # A pause (a dash between words, a menu path): a comma in place of the operator.
        if (w == ",") {
          out = b ", "
          s = t
          continue
        }
        if (w != "") {
          out = b " " w " "
          s = t
          read = 1
          continue
        }
      } else if ((lc == "" || blank(lc) || lc ~ /[([{,]/) && operand_start(rc) && \
                 (w = prefix_reading(run, rc)) != "") {
        out = before w " "
        s = after
        continue
      } else if (run == "-" && incode && operand_start(rc) && (follows || b == "" || b ~ /[=([{,<>+*\/%&|^!?:]$|(^|[^A-Za-z0-9_])return$/)) {
        # In code a "-" that starts an operand is a negation ("-x", "f(-1)", "return -n"); after a
        # word it is an option ("make -j4").
        out = before "minus "
        s = after
        continue
      } else if ((run == "++" || run == "--") && lc ~ /[A-Za-z0-9_)\]]/ && !operand_start(rc)) {
        out = before " " (run == "++" ? "plus plus" : "minus minus")
        s = after
        continue
      } else if (run == "-" && !incode && sl && sr && l2 ~ /[,;:.!?]/ && r2 ~ /[A-Za-z\200-\377]/) {
        # A "-" alone after punctuation, before a word, is a dash: a pause, which the punctuation
        # makes already ("a, - b": "a, b"; "x, -1" is minus one).
        out = b " "
        s = t
        continue
      } else if (incode && before ~ /^[ \t]*$/ && after ~ /^[ \t]*$/ && (w = named(run)) != "") {
        out = before w
        s = after
        continue
      } else if (b ~ /[A-Za-z0-9]/ && (lc == "" || blank(lc) || lc ~ /[([{"\047]/) && (rc == "" || blank(rc) || rc ~ /[.,;:!?)\]}"\047]/) && \
                 run != "--" && run != "!" && (w = named(run)) != "") {
        out = before w
        s = after
        continue
      }
      out = before run
      s = after
    }
    return out s
  }

  # Big O: "O(n^2)" is "O of (n to the power of 2)", as the speech server reads "O(n)".
  function big_o(s) {
    gsub(/(^|[^A-Za-z0-9_])O\(/, "&\001", s)
    gsub(/\(\001/, " of (", s)
    return s
  }

  # Signs outside the operator runs. Dashes: between numbers a range ("10–20", "10 — 20",
  # "1…10" are "10 to 20"); between words a pause (a comma); an en dash inside a word a hyphen.
  # A minus sign is "minus". An ellipsis is three full stops; a bullet inside a line a comma. A
  # pause (a comma) where punctuation stands already is none: "fast, • item" is "fast, item".
  # "#": after a letter that is a name "sharp" (C#, F#), before a number "number", before a word
  # (a tag, "#include") nothing, alone "hash". "@" before a name or alone "at" (an e-mail address
  # the speech server reads). "$" before a name or a brace (a variable: "$HOME", "${x}") nothing,
  # alone "dollar" ("$5" is money, "$(" stays).
  # "_" in a number goes ("1_000_000"), alone is "underscore" (inside a name it parts words).
  function signs(s,    out, m) {
    if (s !~ /[#@$_]|\342\200[\223\224\242\246]|\342\210\222/) return s
    out = ""
    while (match(s, /[0-9] ?(–|—|…) ?[0-9]/)) {
      m = substr(s, RSTART, RLENGTH)
      out = out substr(s, 1, RSTART - 1) substr(m, 1, 1) " to "
      s = substr(s, RSTART + RLENGTH - 1)
    }
    s = out s
    if (line_end) gsub(/[ \t]*(—|–)[ \t]*$/, "", s)
    if (line_start) gsub(/^[ \t]*(—|–)[ \t]*/, "", s)
    gsub(/[ \t]+(—|–)[ \t]+|—/, "\005", s)
    gsub(/–/, "-", s)
    gsub(/−[ \t]*/, " minus ", s)
    gsub(/…/, "...", s)
    gsub(/[ \t]*•[ \t]*/, "\005", s)
    if (index(s, "\005")) s = pauses(s)
    s = sharp(s)
    gsub(/#[0-9]/, " number &", s)
    gsub(/number #/, "number ", s)
    s = before_name(s, "#+", "")
    s = before_name(s, "@", "at ")
    s = before_name(s, "\\$", "", 1)
    # (After an amount and before no number, as French writes it, "12 $": dollars.)
    out = ""
    while (match(s, /[0-9] ?\$/)) {
      m = substr(s, RSTART + RLENGTH)
      out = out substr(s, 1, RSTART + RLENGTH - 1)
      if (m !~ /^( ?[0-9]|[A-Za-z_{(])/) sub(/ ?\$$/, " dollars", out)
      s = m
    }
    s = out s
    out = ""
    while (match(s, /(^|[^A-Za-z0-9_])[0-9]+(_[0-9]+)+($|[^A-Za-z0-9_])/)) {
      m = substr(s, RSTART, RLENGTH)
      gsub(/_/, "", m)
      out = out substr(s, 1, RSTART - 1) m
      s = substr(s, RSTART + RLENGTH)
    }
    s = out s
    gsub(/(^|[ \t])#($|[ \t])/, " hash ", s)
    gsub(/(^|[ \t])@($|[ \t])/, " at ", s)
    gsub(/(^|[ \t])\$($|[ \t])/, " dollar ", s)
    gsub(/(^|[ \t])_($|[ \t])/, " underscore ", s)
    gsub(/  +/, " ", s)
    return s
  }
  # The pauses (\005) of signs: a comma between words, nothing more beside punctuation (a space
  # after it keeps the words apart).
  function pauses(s,    out, k, before) {
    out = ""
    while ((k = index(s, "\005")) > 0) {
      before = out substr(s, 1, k - 1)
      s = substr(s, k + 1)
      if (s ~ /^[ \t]*[,;:.!?]/) {
        sub(/[ \t]+$/, "", before)
        sub(/^[ \t]+/, "", s)
        out = before
      } else if (before ~ /[,;:.!?][ \t]*$/) {
        sub(/[ \t]+$/, "", before)
        sub(/^[ \t]+/, "", s)
        out = before " "
      } else out = before ", "
    }
    return out s
  }
  # The sign (a regular expression) at the start of a word before a name (or a brace, for a
  # variable), replaced by word.
  function before_name(s, sign, word, variable,    out, lead) {
    out = ""
    while (match(s, "(^|[ ([\"\047])" sign (variable ? "[A-Za-z_{]" : "[A-Za-z_]"))) {
      lead = substr(s, RSTART, 1)
      lead = lead ~ /[ (["\047]/ ? lead : ""
      out = out substr(s, 1, RSTART - 1) lead word
      s = substr(s, RSTART + length(lead))
      match(s, "^" sign)
      s = substr(s, RLENGTH + 1)
    }
    return out s
  }
  # ISO 8601 date-times ("2025-03-04T09:15:00Z"): the date, "at", the time (its seconds when they
  # are not zero) and the zone, "UTC" for "Z" and "UTC plus 2" or "UTC minus 5:30" for an offset,
  # which the speech server reads as a date and a time of day.
  function datetimes(s,    out, m, rest, zone, h) {
    if (s !~ /[0-9]T[0-9]/) return s
    out = ""
    while (match(s, /[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9](:[0-9][0-9](\.[0-9]+)?)?(Z|[+-][0-9][0-9](:?[0-9][0-9])?)?/)) {
      m = substr(s, RSTART, RLENGTH)
      out = out substr(s, 1, RSTART - 1) substr(m, 1, 10) " at " substr(m, 12, 5)
      s = substr(s, RSTART + RLENGTH)
      rest = substr(m, 17)
      if (rest ~ /^:/) {
        if (substr(rest, 2, 2) != "00") out = out substr(rest, 1, 3)
        rest = substr(rest, 4)
      }
      sub(/^\.[0-9]+/, "", rest)
      if (rest == "Z") out = out " UTC"
      else if (rest != "") {
        h = substr(rest, 2, 2) + 0
        zone = rest
        gsub(/[^0-9]/, "", zone)
        out = out " UTC " (rest ~ /^\+/ ? "plus " : "minus ") h (length(zone) == 4 && substr(zone, 3) != "00" ? ":" substr(zone, 3) : "")
      }
    }
    return out s
  }

  # SQL: "*" after SELECT (or DISTINCT, RETURNING, "import") and in "count(*)" is "star", not
  # "times"; "%" in a LIKE pattern ("LIKE \047%late%\047") is "percent", not "mod".
  function queries(s,    out, m) {
    if (s !~ /\*|[Ll][Ii][Kk][Ee] \047/) return s
    gsub(/\(\*\)/, "(star)", s)
    out = ""
    while (match(s, /(^|[^A-Za-z0-9_])([Ss][Ee][Ll][Ee][Cc][Tt]|DISTINCT|distinct|RETURNING|returning|import) \*/)) {
      out = out substr(s, 1, RSTART + RLENGTH - 2) "star"
      s = substr(s, RSTART + RLENGTH)
    }
    s = out s
    out = ""
    while (match(s, /[Ll][Ii][Kk][Ee] \047[^\047]*\047/)) {
      m = substr(s, RSTART, RLENGTH)
      gsub(/%/, " percent ", m)
      out = out substr(s, 1, RSTART - 1) m
      s = substr(s, RSTART + RLENGTH)
    }
    return out s
  }

  # A code span that is a regular expression: anchored at both ends ("^[a-z]+$"), or with a class
  # ("\d", "[a-z]", "[^...]"), a group such as "(?:" or ".*" / ".+". It is said to be one; its
  # signs read as arithmetic would mislead.
  function regular_expression(s) {
    return s ~ /^\^.*\$$/ || s ~ /\\[dDwWsSbB]|\[\^|\[([a-z]-[a-z]|[A-Z]-[A-Z]|[0-9]-[0-9])|\(\?[:=!<]|\.[*+]/
  }

  # A name of one letter in code is written as a capital, so that a voice says the letter ("if
  # (a > b)": "A", not the article); a "." between names in code is "dot" ("a.b", "self.x").
  function capital_names(s,    out) {
    out = ""
    while (match(s, /[A-Za-z0-9_)\]]\.[A-Za-z_]/)) {
      out = out substr(s, 1, RSTART) " " wording["."] " "
      s = substr(s, RSTART + 2)
    }
    s = out s
    if (s !~ /(^|[^A-Za-z0-9_\\])[a-z]($|[^A-Za-z0-9_])/) return s
    s = " " s " "
    out = ""
    while (match(s, /[^A-Za-z0-9_\\][a-z][^A-Za-z0-9_]/)) {
      out = out substr(s, 1, RSTART) toupper(substr(s, RSTART + 1, 1))
      s = substr(s, RSTART + 2)
    }
    s = out s
    return substr(s, 2, length(s) - 2)
  }

  # Decoration: the one list of the signs that no voice is given by name, each where it is
  # decoration. It says what becomes of the sign c (before: the two characters before it; rest:
  # the text after it): "kept" as written (the voices read none of it), a "pause" (a comma) or
  # "gone"; "" when c is no decoration there. span: how many bytes of rest go with it.
  #   - brackets, quotes, backticks, a dagger (a footnote mark): kept;
  #   - Braille (a terminal\047s spinners), the geometric shapes and blocks of the supplementary
  #     plane: kept, but gone on the way to the speech server, which names every symbol left;
  #   - angle brackets around a word, a placeholder ("<agent>"); an emoticon (":-)"): kept;
  #   - a bullet ("•", "·", the katakana middle dot "・"), and a dash or an ellipsis standing alone
  #     (not touching a word): a pause (but a middle dot between numbers or names of one letter,
  #     which is a multiplication);
  #   - "_" touching a name ("snake_case", "__init__"); "*" after a word, a footnote mark ("note*"): kept;
  #   - "$" before a name or a brace (a variable: "$HOME"), "#" before a word (a tag: "#include"): gone;
  #   - "/" between a name and its version ("Python/3.12", "HTTP/2"), and after a folder\047s name
  #     ("build/"): kept;
  #   - the enclosing circle and square that combine with the character before them (U+20DD,
  #     U+20DE), a frame around it that says nothing of it: gone.
  function decoration(c, before, rest,    a, b, after, l, r, spaced) {
    span = 0
    a = substr(rest, 1, 1)
    b = substr(before, length(before), 1)
    # (Curly quotes, guillemets and the daggers, footnote marks: U+2018-201E, U+00AB, U+00BB,
    # U+2039, U+203A, U+2020, U+2021.)
    if (c ~ /^[][(){}"\047`]$/ || c ~ /^(\342\200[\230-\236\240\241\271\272]|\302[\253\273])$/) return "kept"
    if (c == "<" && match(rest, /^[A-Za-z][A-Za-z0-9_ .-]*>/)) { span = RLENGTH; return "kept" }
    # (Braille, U+2800-28FF, and the shapes and blocks of U+1F780-1F7FF and U+1FB00-1FBEF, which
    # the speech server would name: gone on its way.)
    if (c ~ /^(\342[\240-\243]|\360\237(\236|\237|\254|\255|\256|\257[\200-\257\272-\277]))/) return server_names ? "gone" : "kept"
    if ((c == ":" || c == ";") && !word_char(b) && match(rest, /^-?[()DPp]/) && !word_char(substr(rest, RLENGTH + 1, 1))) {
      span = RLENGTH
      return "kept"
    }
    # (A middle dot between numbers or between names of one letter, spaced on both sides or on
    # neither, is a multiplication: "3 · 4", "2·5", "a·b", "x · y" are "3 times 4", no decoration.
    # l and r: the operands\047 last and first two characters.)
    if (c == "·") {
      spaced = b == " "
      l = substr(before, 1, length(before) - spaced)
      if (length(l) > 2) l = substr(l, length(l) - 1)
      r = substr(rest, 1 + spaced, 2)
      if (spaced == (a == " ") && \
          (l ~ /[0-9]$/ && r ~ /^[0-9]/ || l ~ /(^|[^A-Za-z0-9_])[A-Za-z]$/ && r ~ /^[A-Za-z]([^A-Za-z0-9_]|$)/)) return ""
    }
    # (The asterism, "⁂", a break between sections: a pause.)
    if (c ~ /^(•|·|‣|◦|・|⁂)$/) return "pause"
    if (c ~ /^(-|–|—|…)$/) {
      if (c == "-") match(rest, /^-*/)
      else RLENGTH = 0
      after = substr(rest, RLENGTH + 1)
      if (!word_char(b) && (after == "" || after ~ /^[ \t.,;:!?)\]}]/)) { span = RLENGTH; return "pause" }
      return ""
    }
    if (c ~ /^\342\203[\235\236]$/) return "gone"
    if (c == "_" && (word_char(b) || word_char(a))) return "kept"
    if (c == "*" && word_char(b) && !word_char(a) && a != "*" && a != "(") return "kept"
    if ((c == "$" && a ~ /[A-Za-z_{]/ || c == "#" && a ~ /[A-Za-z]/) && !word_char(b)) return "gone"
    if (c == "/" && (a ~ /[0-9]/ && before ~ /[A-Za-z][A-Za-z]$/ || b ~ /[A-Za-z_]/ && (word_end(rest) || rest ~ /^[.:]([ \t]|$)/))) return "kept"
    return ""
  }
  # A character of a word (a byte above ASCII counts: it is part of a letter or of a sign, which
  # the speech server keeps in the word alike).
  function word_char(c) { return c ~ /[A-Za-z0-9_\200-\377]/ }
  # Punctuation that ends a word there, which the voices keep as a pause: what follows is a space,
  # the end, a closing bracket or quote, or more punctuation ("e.g.,").
  function word_end(rest) { return rest == "" || rest ~ /^([ \t)\]}"\047,;!?]|\342\200[\231\235]|\302\273)/ }

  # The last step, after every rule: a sign that would still reach the voice as a sign of its own
  # (the speech server parts words at every sign but "-" and an apostrophe, and the voices read no
  # lone sign) is said by its name in the reading language, and so is a Greek letter ("pi"; a Greek
  # word is "something in Greek"); digits written otherwise are said as digits (superscripts as a
  # power, subscripts, fractions, numbers in circles, Roman numerals), a sign without a name by its
  # kind (sign_kind). Left as they are: decoration (above), and what the speech server
  # reads itself: numbers ("3.14", "10:30", "3/4", "50%", "$5", "5 €", "-5"), initials ("e.g."),
  # a hyphen or an apostrophe inside a word, and the punctuation that ends a word (a pause).
  function last_names(s,    out, c, b, a, w, kind, n, k, d) {
    out = ""
    while (match(s, lone_sign)) {
      c = substr(s, RSTART, RLENGTH)
      out = out substr(s, 1, RSTART - 1)
      s = substr(s, RSTART + RLENGTH)
      b = substr(out, length(out), 1)
      a = substr(s, 1, 1)
      w = ""
      # The punctuation that ends a word, at once.
      if ((a == " " || a == "") && c ~ /^[.!?:]$/) {
        out = out c
        continue
      }
      # Arrows written with "-" or "=" ("-->", "<-", "<=>"), then the operators of two signs.
      if (c == "<" && match(s, /^(-+>?|=+>|==+)/) || c ~ /^[-=]$/ && match(s, /^[-=]*>/) && substr(s, 1, RLENGTH - 1) !~ (c == "-" ? "=" : "-")) {
        w = wording[c == "<" && substr(s, RLENGTH, 1) == ">" ? "double arrow" : c == "<" ? "left arrow" : "arrow"]
        s = substr(s, RLENGTH + 1)
      } else if (a == "=" && c ~ /^[<>!=]$/ || a == c && (c == "&" || c == "|")) {
        w = wording[c == "<" ? "≤" : c == ">" ? "≥" : c == "!" ? "≠" : c == "&" ? "∧" : c == "|" ? "∨" : "=="]
        s = substr(s, 2)
      } else if ((kind = decoration(c, substr(out, length(out) - 2), s)) != "") {
        if (kind == "kept") out = out c substr(s, 1, span)
        else if (kind == "pause") {
          sub(/[ \t]+$/, "", out)
          if (out != "" && out !~ /[.,;:!?]$/ && s !~ /^[ \t]*[.,;:!?]/) out = out ","
          if (s !~ /^[ \t]/) out = out " "
        } else if (s ~ /^([.,;:!?)\]}]|$)/) sub(/[ \t]+$/, "", out)
        s = substr(s, span + 1)
        continue
      } else if (c == "-") {
        # A dash between signs ("-=", "(-)"): "minus"; inside a word, before a number or a word
        # (an option: "--force", "-v") it stays; but before a name of one letter where mathematics
        # plainly stands beside it, a relation or an operator before it ("y = -x", "2 * -x") or after
        # it ("-x + 1"), or a call around it ("f(-x)"), "minus".
        match(s, /^-*/)
        if (RLENGTH == 0 && !word_char(b) && s ~ /^[A-Za-z]([^A-Za-z0-9_-]|$)/ && \
            (out ~ minus_before || substr(s, 2) ~ minus_after || out ~ /[A-Za-z0-9_]\($/ && substr(s, 2, 1) == ")")) {
          w = wording["−"]
        } else if (word_char(b) || word_char(substr(s, RLENGTH + 1, 1))) {
          out = out c substr(s, 1, RLENGTH)
          s = substr(s, RLENGTH + 1)
          continue
        }
        w = wording["−"]
      } else if (c == "." && s ~ /^(º|ª)/ && out ~ /(^|[^0-9.,])[0-9]+$|(^|[^A-Za-z0-9_])[Nn]$/) {
        # (The full stop of "3.º" and "N.º" goes with the ordinal sign after it.)
        continue
      } else if (c == ".") {
        match(s, /^\.*/)
        n = RLENGTH + 1
        if (n == 2 && word_char(b) && word_char(substr(s, 2, 1)) || n == 3 && b ~ /[0-9]/ && substr(s, 3, 1) ~ /[0-9]/) {
          w = wording["range"]
          s = substr(s, n)
        } else if (n > 1 || b ~ /[0-9]/ && a ~ /[0-9]/ || word_end(s) || \
                   out ~ /(^|[^A-Za-z])[A-Za-z]$/ && s ~ /^[A-Za-z]\./) {
          out = out c substr(s, 1, n - 1)
          s = substr(s, n)
          continue
        }
      } else if (c == "!" || c == "?") {
        match(s, /^[!?]*/)
        if (word_end(substr(s, RLENGTH + 1))) {
          out = out c substr(s, 1, RLENGTH)
          s = substr(s, RLENGTH + 1)
          continue
        }
      } else if (c == ":") {
        # Between numbers: a time of day as it stands ("10:30", "09:15:30"), else a ratio ("16:9").
        # After an address ("0.0.0.0:8080") a port, which the speech server reads after "colon".
        if (b ~ /[0-9]/ && a ~ /[0-9]/) {
          if (s ~ /^[0-5][0-9]([^0-9]|$)/ && out ~ /(^|[^0-9:])([01]?[0-9]|2[0-3])(:[0-5][0-9])?$/) { out = out c; continue }
          if (out ~ /[0-9]\.[0-9]+\.[0-9]+$/) { out = out c; continue }
          w = wording["range"]
        } else if (word_end(s)) { out = out c; continue }
      } else if (c == "%") {
        if (out ~ /[0-9] ?$/) { out = out c; continue }
      } else if (c == "$") {
        if (a ~ /[0-9]/) { out = out c; continue }
        # (After an amount, as French writes it, "12 $": dollars.)
        if (out ~ /[0-9] ?$/ && s !~ /^ ?[0-9]/) w = wording["dollars"]
      } else if (c == "#") {
        if (a ~ /[0-9]/) w = wording["number"]
      } else if (c == "/") {
        if (b ~ /[0-9]/ && a ~ /[0-9]/) { out = out c; continue }
      } else if (c == "~") {
        if (s ~ /^[+-]?[0-9]/ || s ~ /^−[0-9]/) w = wording["about"]
      } else if (c ~ /^(–|—|…)$/) {
        # (Not alone: a dash or an ellipsis is touching a word.)
        if (b ~ /[0-9]/ && a ~ /[0-9]/) w = wording["range"]
        else { out = out (c == "…" ? "..." : c == "–" && word_char(a) ? "-" : ", "); continue }
      } else if (c in greek) {
        if (s ~ /^[\316\317]/) {
          # A Greek word, or words one after another.
          while (match(s, /^ ?([\316\317][\200-\277])+/)) s = substr(s, RLENGTH + 1)
          w = wording["el"]
        } else {
          w = greek[c]
          if (c ~ /^(μ)$/ && s ~ /^[smgF]([^A-Za-z]|$)/) w = wording["µ"]
          else if (c == "Ω" && out ~ /[0-9] ?[kMGm]?$/) {
            # Ohms after an amount, with the prefix of the unit in the word ("1 kΩ": "1 kilohms").
            k = substr(out, length(out), 1)
            if (k ~ /[kMGm]/) out = substr(out, 1, length(out) - 1)
            w = wording[k ~ /[kMGm]/ ? k "Ω" : "ohm"]
          }
          else if (s ~ /^\/[0-9]/) { w = w " " wording["over"]; s = substr(s, 2) }
        }
      } else if (c == "€" || c == "£") {
        if (out ~ /[0-9] ?$/ || s ~ /^ ?[0-9]/) { out = out c; continue }
      } else if (c in money) {
        # An amount after the sign goes before its name ("₽500": "500 rubles").
        if (match(s, /^ ?[0-9]([0-9.,]*[0-9])?/)) {
          out = out (out == "" || out ~ /[ \t(\[{]$/ ? "" : " ") substr(s, a == " " ? 2 : 1, a == " " ? RLENGTH - 1 : RLENGTH)
          s = substr(s, RLENGTH + 1)
        }
      } else if (c ~ /^(°|º|˚)$/ && s ~ /^[CF]([^A-Za-z]|$)/) {
        # (The masculine ordinal and the ring above stand for the degree sign before C or F, "25ºC",
        # and the ring after a number too, "90˚".)
        w = wording["°"] (a == "C" ? " Celsius" : " Fahrenheit")
        s = substr(s, 2)
      } else if (c == "˚" && b ~ /[0-9]/) {
        w = wording["°"]
      } else if ((c in superscript) && superscript[c] ~ /[0-9]/ && match(s, /^(\302[\262\263\271]|\342\201[\260\264-\271])*\/(\342\202[\200-\211])+/)) {
        # A fraction of a superscript and a subscript ("³⁄₄", whose "⁄" is a "/" by now): "3/4".
        n = RLENGTH
        k = index(substr(s, 1, n), "/")
        w = superscript[c] in_ascii(substr(s, 1, k - 1), superscript) "/" in_ascii(substr(s, k + 1, n - k), subscript)
        s = substr(s, n + 1)
      } else if (c in superscript && (match(s, /^(\302[\262\263\271]|\342\201[\260\261\264-\277])+/) || c !~ /^(²|³)$/)) {
        # Superscripts (a lone "²" or "³" is a row): a power after a number, a bracket or a
        # one-letter name, or with a sign ("10⁴", "x⁻¹": "10 to the power of 4"), else the number
        # of a footnote ("note¹": "note 1").
        w = superscript[c]
        if (RSTART) {
          k = RLENGTH
          w = w in_ascii(substr(s, 1, k), superscript)
          s = substr(s, k + 1)
        }
        # (Only signs, "⁺": read as those signs are, "⁻" as a minus.)
        if (w !~ /[0-9a-z]/) { gsub(/-/, "−", w); s = w s; continue }
        if (b ~ /[0-9)\]}]/ || out ~ /(^|[^A-Za-z0-9_])[A-Za-z]$/ || w ~ /[-+=n]/) w = wording["power"] " " w
      } else if (c in subscript) {
        # Subscripts, apart from the name they index: "H₂O" is "H 2 O", "xₙ" "x n", "xᵢ" "x i".
        w = subscript[c]
        if (match(s, /^(\342\202[\200-\216\220-\234]|\341\265[\242-\245]|\342\261\274)+/)) {
          k = RLENGTH
          w = w in_ascii(substr(s, 1, k), subscript)
          s = substr(s, k + 1)
        }
        if (w !~ /[0-9a-z]/) { gsub(/-/, "−", w); s = w s; continue }
        # The bounds of an integral, a sum or a product, a subscript then a superscript: "∫₀¹" is
        # "integral from 0 to 1", "∑ᵢ₌₁ⁿ" "sum from i equals 1 to n".
        if (match(s, /^(\302[\262\263\271]|\342\201[\260\261\264-\277])+/) && \
            (out ~ ("(^|[ \t(])(" wording["∫"] "|" wording["∑"] "|" wording["∏"] ")[ \t]*$"))) {
          k = RLENGTH
          gsub(/=/, " " wording["="] " ", w)
          w = wording["from"] " " w " " wording["range"] " " in_ascii(substr(s, 1, k), superscript)
          s = substr(s, k + 1)
        }
      } else if ((d = script_digit(c)) != "") {
        # The digits of other scripts ("٣", "३", "๓") are ASCII digits, a run of them one number
        # ("٢٠٢٤": 2024).
        while (match(s, /^[\300-\367][\200-\277]*/) && (k = script_digit(substr(s, 1, RLENGTH))) != "") {
          d = d k
          s = substr(s, RLENGTH + 1)
        }
        w = d
      } else if ((d = digit_of(c)) != "") {
        w = d
      } else if (c in roman) {
        # A Roman numeral is its number ("Ⅻ" 12, "ⅯⅯⅩⅩⅣ" 2024): a smaller one before a larger
        # one is taken from it.
        n = roman[c] + 0
        w = 0
        while (match(s, /^(\342\205[\240-\277]|\342\206[\200-\202\205-\210])/)) {
          k = roman[substr(s, 1, RLENGTH)] + 0
          w += n < k ? -n : n
          n = k
          s = substr(s, RLENGTH + 1)
        }
        w = w + n ""
      } else if (c ~ /^\342\203[\221\226\227\241]$/ && match(out, /[A-Za-z0-9_]+$/)) {
        # An arrow or harpoon above a name (U+20D7, U+20D1; pointing left or both ways, U+20D6,
        # U+20E1) makes it a vector: "v⃗" is "vector v".
        out = substr(out, 1, RSTART - 1) wording["vector"] " " substr(out, RSTART)
        continue
      } else if (c in raised) {
        # A letter written raised: "ᵀ" after a capital letter alone or a bracket, "Aᵀ", "(AB)ᵀ", a
        # transpose; any other is said as a superscript ("xᵃ": "x superscript a").
        w = c == "ᵀ" && (out ~ /(^|[^A-Za-z0-9_])[A-Z]$/ || b ~ /[)\]]/) ? wording["transpose"] : wording["superscript"] " " raised[c]
      } else if (c == "∇" && match(s, /^ ?(·|⋅) ?/)) {
        # A dot after nabla, the divergence: "∇·F" is "nabla dot F".
        w = wording["∇"] " " wording["."]
        s = substr(s, RLENGTH + 1)
      } else if (c ~ /^(º|ª)$/ && out ~ /(^|[^A-Za-z0-9_])[Nn]$/ && s ~ /^ ?[0-9]/) {
        # "Nº 5", "n.º 5": the word for number.
        out = substr(out, 1, length(out) - 1)
        w = wording["number"]
      } else if (c ~ /^(º|ª)$/ && out ~ /(^|[^0-9.,])[0-9]+$/) {
        # An ordinal written with the masculine or feminine ordinal sign, as Spanish, Portuguese
        # and Italian write it ("1º", "2ª", "3.º"): the ordinal (the speech server drops the sign).
        match(out, /[0-9]+$/)
        w = ordinal(substr(out, RSTART) + 0, c == "ª")
        # (A full stop after it ends the sentence: "Platz 1º." is "Platz 1.", not "1..".)
        if (w ~ /\.$/ && s ~ /^\./) w = substr(w, 1, length(w) - 1)
        out = substr(out, 1, RSTART - 1) w
        continue
      } else if (c ~ /^\360\235\215[\262-\270]$/) {
        # Tally marks are counted: "𝍸𝍸𝍷" is 11 (U+1D377 one, U+1D378 five; the ideographic ones
        # of U+1D372-1D376 one to five strokes).
        w = 0
        do {
          k = byte_value[substr(c, 4)]
          w += k == 183 ? 1 : k == 184 ? 5 : k - 177
          c = match(s, /^\360\235\215[\262-\270]/) ? substr(s, 1, 4) : ""
          s = substr(s, RLENGTH + 1)
        } while (c != "")
        w = w ""
      } else if (c == "‖") {
        # Around a name a norm ("‖v‖": "the norm of v", "‖v‖²" "the norm of v squared"), the
        # closing one a bracket that goes; else "parallel to".
        if (!word_char(b) && word_char(a)) w = wording["norm"]
        else if (word_char(b) && (!word_char(a) || s ~ /^(\302[\262\263\271]|\342\201[\260-\277]|\342\202)/)) continue
        else w = wording["∥"]
      }
      if (w == "" && !(c in wording) && (w = sign_kind(c)) == "") { out = out c; continue }
      if (w == "") w = wording[c]
      # A unit after "µ" or "μ" stays joined to "micro" ("µs": "microseconds", "Mikrosekunden").
      if (w == wording["µ"] && s ~ /^[smgF]([^A-Za-z]|$)/) {
        w = wording["µ" a]
        s = substr(s, 2)
      }
      # (The marks that combine with a sign named go with it: the stem and flag of a note, "𝅘𝅥𝅮".)
      if (match(s, combining_marks)) { s = substr(s, RLENGTH + 1); a = substr(s, 1, 1) }
      # (No space after an opening bracket or quote; a closing quote, "\047x\047:", takes one.)
      out = out (out == "" || out ~ /[ \t(\[{]$|(^|[ \t(\[{])["\047]$/ ? "" : " ") w
      if (s != "" && s !~ /^[ \t.,;:!?)\]}"\047]/) s = " " s
    }
    return out s
  }

  # The ordinal of the number n, feminine or not, in the reading language, for a number written
  # with an ordinal sign ("1º", "2ª"): in English "1st", "23rd"; German "1.", French "1er", "1re",
  # "2e", Dutch "1e"; in Spanish and Portuguese words up to 99 ("primero", "segunda", "vigésimo
  # tercero"), the number alone beyond; in Italian words up to 10 ("primo", "seconda"), beyond
  # the number with the ending a voice reads as the ordinal ("23esimo").
  function ordinal(n, feminine,    w) {
    if (english) return n (n % 100 >= 11 && n % 100 <= 13 || n % 10 > 3 || n % 10 == 0 ? "th" : n % 10 == 1 ? "st" : n % 10 == 2 ? "nd" : "rd")
    if (language == "de") return n "."
    if (language == "fr") return n (n != 1 ? "e" : feminine ? "re" : "er")
    if (language !~ /^(es|pt|it)$/) return n "e"
    if (n < 1) return n
    if (n > (language == "it" ? 10 : 99)) return language == "it" ? n (feminine ? "esima" : "esimo") : n
    w = n <= 10 ? ordinal_word[n] : ordinal_ten[int(n / 10)] (n % 10 ? " " ordinal_word[n % 10] : "")
    if (feminine) { gsub(/o /, "a ", w); sub(/o$/, "a", w) }
    return w
  }

  # The characters of s (superscripts, subscripts) as the map gives them.
  function in_ascii(s, map,    out) {
    out = ""
    while (match(s, /^(\302.|\342..|\341..)/)) {
      out = out map[substr(s, 1, RLENGTH)]
      s = substr(s, RLENGTH + 1)
    }
    return out
  }

  # The last resort of the last step: a sign that no rule and no row reads is said by its kind,
  # in the reading language (rather than by its Unicode name, which is English, which a voice of
  # another language would say in its own sounds and which only the speech server knows; the
  # signs replies use often have rows of their own): an "arrow", a "math sign", a "currency sign",
  # a "numeral" or a "symbol", in every plane. In U+2100-2BFF by block: an "arrow" (U+2190-21FF,
  # U+2794-27BF, U+27F0-27FF, U+2900-297F and the arrows of U+2B00-2BFF), a "math sign"
  # (U+2200-22FF, U+27C0-27EF, U+2980-2AFF) or a "symbol" (the rest, the signs of U+2600-26FF and
  # U+2B00-2BFF that are no emoji, which the captions keep: "♪", "♔", "☉", "⬟"); elsewhere by
  # Unicode\047s category (sign_ranges), the marks of U+2000-206F no voice reads ("‴", "‾") being
  # symbols. "" for what stays as written: letters, marks, digits, punctuation and spaces of any
  # script, and decoration: brackets, quotes, daggers and dividers, box drawing, block elements
  # and geometric shapes (U+2500-25FF, U+1F780-1F7FF), the blocks of old terminals (U+1FB00-1FBFF),
  # the ornaments of U+2700-2775 and U+1F650-1F67F (which the captions leave out), Braille
  # (U+2800-28FF: a terminal\047s spinners), the stand-ins for what could not be read (U+FFFC,
  # U+FFFD). With server_names (the local voice, whose speech server names every symbol and
  # number left by its Unicode name) only those marks, which it leaves unnamed, are said here.
  function sign_kind(c,    p) {
    if (c ~ /^(‴|‵|‶|‷|‸|‾|‿|⁀|⁊|⁌|⁍|⁐|⁔|⁗)$/) return wording["symbol"]
    if (server_names) return ""
    # (What each character gives is kept: a text in a script asks for its few letters again and again.)
    if (c in kind_seen) return kind_seen[c]
    p = code_point(c)
    if (p < 8448 || p > 11263) return kind_seen[c] = wording[sign_ranges(p)]
    if (p >= 9472 && p <= 9727 || p >= 9984 && p <= 10101 || p >= 10240 && p <= 10495) return ""
    # (The arrows of U+2B00-2BFF: U+2B00-2B11, U+2B30-2B4F, U+2B5A-2B95, U+2B98-2BB9, U+2BEC-2BEF.)
    if (p >= 8592 && p <= 8703 || p >= 10132 && p <= 10175 || p >= 10224 && p <= 10239 || p >= 10496 && p <= 10623 || \
        p >= 11008 && p <= 11025 || p >= 11056 && p <= 11087 || p >= 11098 && p <= 11157 || p >= 11160 && p <= 11193 || \
        p >= 11244 && p <= 11247)
      return wording["arrow"]
    # (Brackets: U+2308-230B, U+2329-232A, U+239B-23B5, U+23DC-23E1, U+27C5-27C6, U+27E6-27EF,
    # U+2983-2998, U+29D8-29DB, U+29FC-29FD; letters: U+2183-2184 and those of U+2100-214F that
    # no variant takes.)
    if (p >= 8968 && p <= 8971 || p == 9001 || p == 9002 || p >= 9115 && p <= 9141 || p >= 9180 && p <= 9185 || \
        p == 10181 || p == 10182 || p >= 10214 && p <= 10223 || p >= 10627 && p <= 10648 || p >= 10712 && p <= 10715 || \
        p == 10748 || p == 10749 || p == 8579 || p == 8580 || c ~ /^(ℇ|ℏ|ℹ|ℼ|ℽ|ℾ|ℿ|Ⅎ|ⅎ)$/) return ""
    if (p >= 8704 && p <= 8959 || p >= 10176 && p <= 10223 || p >= 10624 && p <= 11007) return wording["math sign"]
    return wording["symbol"]
  }

  # The kind of the sign at code point p outside U+2100-2BFF ("math sign", "currency sign",
  # "numeral", "symbol", "arrow"), or "" for none. The ranges are those of Unicode\047s math,
  # currency and other symbols and its other and letter numbers (Sm, Sc, So, No, Nl) from U+00A1
  # on, in every plane, a range running on over code points not yet given, each with its kind
  # ("m", "c", "o", "n"; "a" the arrows of U+1F800-1F8FF), but the decoration above. Made the
  # first time one is asked: each 256 code points list the ranges that reach into them.
  function sign_ranges(p,    list, n, k, r, b) {
    if (!sign_ranges_made) {
      n = split("162-165c 166o 169o 172m 174o 176o 177m 178-179n 185n 188-190n 215m 247m 1014m 1154o 1421-1422o 1423c " \
        "1542-1544m 1547c 1550-1551o 1758o 1769o 1789-1790o 2038o 2046-2047c 2546-2547c 2548-2553n 2554o 2555c " \
        "2801c 2928o 2930-2935n 3056-3058n 3059-3064o 3065c 3066o 3192-3198n 3199o 3407o 3416-3422n 3440-3448n " \
        "3449o 3647c 3841-3843o 3859o 3861-3863o 3866-3871o 3882-3891n 3892o 3894o 3896o 4030-4037o 4039-4047o " \
        "4053-4056o 4254-4255o 4969-4988n 5008-5017o 5741o 5870-5872n 6107c 6128-6137n 6464o 6618n 6622-6655o " \
        "7009-7018o 7028-7036o 8260m 8274m 8304n 8308-8313n 8314-8316m 8320-8329n 8330-8332m 8352-8384c " \
        "11493-11498o 11517n 11856-11857o 11904-12283o 12292o 12295n 12306-12307o 12320o 12321-12329n " \
        "12342-12343o 12344-12346n 12350-12351o 12688-12689o 12690-12693n 12694-12703o 12736-12771o 12800-12830o " \
        "12832-12841n 12842-12871o 12872-12879n 12880o 12881-12895n 12896-12927o 12928-12937n 12938-12976o " \
        "12977-12991n 12992-13311o 19904-19967o 42128-42182o 42726-42735n 43048-43051o 43056-43061n 43062-43063o " \
        "43064c 43065o 43639-43641o 64297m 64832-64847o 64975o 65020c 65021-65023o 65122m 65124-65126m 65129c " \
        "65284c 65291m 65308-65310m 65372m 65374m 65504-65505c 65506m 65508o 65509-65510c 65512o 65513-65516m " \
        "65799-65843n 65847-65855o 65856-65912n 65913-65929o 65930-65931n 65932-66044o 66273-66299n 66336-66339n " \
        "66369n 66378n 66513-66517n 67672-67679n 67703-67704o 67705-67711n 67751-67759n 67835-67839n 67862-67867n " \
        "68028-68029n 68032-68095n 68160-68168n 68221-68222n 68253-68255n 68296o 68331-68335n 68440-68447n " \
        "68472-68479n 68521-68527n 68858-68863n 69216-69246n 69405-69414n 69457-69460n 69573-69579n 69714-69733n " \
        "70113-70132n 71482-71483n 71487o 71914-71922n 72794-72812n 73664-73684n 73685-73692o 73693-73696c " \
        "73697-73713o 74752-74862n 92988-92991o 92997o 93019-93025n 93824-93846n 113820o 118608-119140o " \
        "119146-119148o 119171-119172o 119180-119209o 119214-119361o 119365o 119488-119539n 119552-119638o " \
        "119648-119672n 120513m 120539m 120571m 120597m 120629m 120655m 120687m 120713m 120745m 120771m " \
        "120832-121343o 121399-121402o 121453-121460o 121462-121475o 121477-121478o 123215o 123647c " \
        "125127-125135n 126065-126123n 126124o 126125-126127n 126128c 126129-126253n 126254o 126255-126269n " \
        "126704-126705m 126976-127221o 127232-127244n 127245-127994o 128000-128591o 128640-128895o 129024-129201a " \
        "129280-129784o", list, " ")
      for (k = 1; k <= n; k++) {
        r = list[k]
        range_kind[k] = substr(r, length(r))
        range_low[k] = r + 0
        range_high[k] = index(r, "-") ? substr(r, index(r, "-") + 1) + 0 : range_low[k]
        for (b = int(range_low[k] / 256); b <= int(range_high[k] / 256); b++) ranges_in[b] = ranges_in[b] " " k
      }
      kind_of["m"] = "math sign"; kind_of["c"] = "currency sign"; kind_of["o"] = "symbol"; kind_of["n"] = "numeral"
      kind_of["a"] = "arrow"
      sign_ranges_made = 1
    }
    if (!((b = int(p / 256)) in ranges_in)) return ""
    n = split(ranges_in[b], list, " ")
    for (k = 1; k <= n; k++) {
      if (p >= range_low[list[k]] && p <= range_high[list[k]]) return kind_of[range_kind[list[k]]]
    }
    return ""
  }

  # A letter that is a name before "#" ("C#", "F#"): "C sharp".
  function sharp(s,    out, at) {
    out = ""
    while (match(s, /(^|[^A-Za-z0-9_#])[A-Z]#($|[^A-Za-z0-9_#])/)) {
      at = RSTART + index(substr(s, RSTART, RLENGTH), "#") - 1
      out = out substr(s, 1, at - 1) " sharp"
      s = substr(s, at + 1)
    }
    return out s
  }
'

# ---------------------------------------------------------------------------------------------
# Writers. MODEL names who turns a reply into a few spoken sentences: "apple" the on-device
# summariser, and the cloud model while that is not ready (no MODEL means the same); "cloud" (or a
# former "claude-..." id) the model CLOUD_MODEL of the provider CLOUD; "auto" Ollama Fast on mains
# power and the cloud model on battery; any other id an Ollama model. The "full" level is the text
# itself. A writer that gives no answer leaves the reply read as it is, with the reason logged.

OLLAMA_FAST=gemma4:e2b
OLLAMA_URL=${CORVANE_OLLAMA_URL:-http://127.0.0.1:11434}
OPENROUTER_CHAT_URL=${CORVANE_OPENROUTER_CHAT_URL:-https://openrouter.ai/api/v1/chat/completions}
ANTHROPIC_MESSAGES_URL=${CORVANE_ANTHROPIC_MESSAGES_URL:-https://api.anthropic.com/v1/messages}
POWER_SUPPLY=${CORVANE_POWER_SUPPLY:-/sys/class/power_supply}
ANSWER_TOKENS=1024            # room for the detailed level's ten sentences
ANSWER_LIMIT=$((256 * 1024))  # bytes of a writer's HTTP answer at most

# The writer is asked for what the app's level picker promises: "Just the outcome, in one
# sentence.", "The key points, in 2–4 short sentences.", "The outcome, context and next steps."
# and, in grind mode, "Just the outcome and your calls."
summary_prompt() {
  local level=$1
  case $level in
    brief) printf '%s\n' "In one sentence, say aloud the outcome of this coding agent's reply." ;;
    grind) printf '%s\n' "In one or two short sentences, say only the outcome of this coding agent's reply and any decision or question it leaves to the user." ;;
    detailed) printf '%s\n' "Retell this coding agent's reply for listening, in up to ten sentences: the outcome, its context and the next steps, keeping every decision and result." ;;
    *) printf '%s\n' "Summarise the key points of this coding agent's reply for listening, in two to four short sentences." ;;
  esac
  printf '%s\n\n' "Write plain spoken sentences: no Markdown, no code, no lists, no file paths or links."
  head -c 60000
}

# sumwren answers only through the model server that SUMWREN_URL and SUMWREN_MODEL name, and says
# "unsupported" without them: then it is not started at all (a reading waits for its writer step).
summariser_ready() {
  [[ -n ${SUMWREN_URL:-} && -n ${SUMWREN_MODEL:-} && -x $SUMWREN ]] || return 1
  [[ $(timeout --foreground 5 "$SUMWREN" --check 2>/dev/null </dev/null) == ready ]]
}

# True when the machine runs on its battery: no charger is online and a system battery
# discharges. A machine without a battery counts as plugged in.
on_battery() {
  local supply type value discharging=1
  for supply in "$POWER_SUPPLY"/*/; do
    type="" value=""
    { IFS= read -r type <"${supply}type"; } 2>/dev/null
    case $type in
      Mains | USB*)
        { IFS= read -r value <"${supply}online"; } 2>/dev/null
        [[ $value == 1 ]] && return 1
        ;;
      Battery)
        { IFS= read -r value <"${supply}scope"; } 2>/dev/null
        [[ $value == Device ]] && continue # a mouse's or a headset's battery
        { IFS= read -r value <"${supply}status"; } 2>/dev/null
        [[ $value == Discharging ]] && discharging=0
        ;;
    esac
  done
  return "$discharging"
}

# Sets `writer` (sumwren, ollama or the cloud provider word) and `writer_model` from the settings.
choose_writer() {
  local choice
  config_value choice MODEL
  writer_model=""
  case $choice in
    "" | apple) if summariser_ready; then writer=sumwren && return 0; fi ;;
    auto) if ! on_battery; then writer=ollama writer_model=$OLLAMA_FAST && return 0; fi ;;
    cloud | claude-*) ;;
    # An Apple-silicon MLX tag stored earlier: Ollama here has the model under its plain tag.
    *) writer=ollama writer_model=${choice%-mlx} && return 0 ;;
  esac
  config_value writer CLOUD openrouter
  writer=${writer:-openrouter}
  config_value writer_model CLOUD_MODEL
  if [[ -z $writer_model && $writer == openrouter ]]; then
    writer_model=google/gemini-2.5-flash-lite
  elif [[ -z $writer_model ]]; then
    writer_model=claude-haiku-4-5
  fi
}

# summarise SOURCE LEVEL ANSWER: the chosen writer's text into ANSWER; on failure `failure` says
# why (never with the key in it).
summarise() {
  local source=$1 level=$2 answer=$3 url secret="" key="" extra=() limit=${VOICE_WRITER_TIMEOUT:-30}
  case $writer in
    sumwren)
      # In the writer's process group (no group of timeout's own), so that `stop` ends it too.
      summary_prompt "$level" <"$source" | logged --errors timeout --foreground 120 "$SUMWREN" >"$answer" && return 0
      failure="the summariser failed"
      return 1
      ;;
    ollama)
      url=${OLLAMA_URL%/}/api/chat
      limit=${VOICE_WRITER_TIMEOUT:-120} # a first request loads the model
      ;;
    openrouter)
      url=$OPENROUTER_CHAT_URL
      # The user's own key goes first, then the prepaid credits, which pay for every model but
      # Sonnet.
      if ! read_key openrouter; then
        if [[ $writer_model == *sonnet* ]] && read_key voicetime; then
          failure="$writer_model needs the user's own OpenRouter key"
          return 1
        fi
        read_key voicetime || {
          failure="no OpenRouter key"
          return 1
        }
      fi
      secret="Authorization: Bearer $key"
      extra=(-H 'X-Title: Corvane')
      ;;
    anthropic)
      url=$ANTHROPIC_MESSAGES_URL
      read_key anthropic || {
        failure="no Anthropic key"
        return 1
      }
      secret="x-api-key: $key"
      extra=(-H 'anthropic-version: 2023-06-01')
      ;;
    *)
      failure="no writer for the cloud provider $writer"
      return 1
      ;;
  esac
  [[ $limit =~ ^[0-9]+$ ]] || limit=30
  ask_over_http "$writer" "$url" "$secret" "$limit" "$source" "$level" "$answer" "${extra[@]}"
  [[ -n $key ]] && failure=${failure//"$key"/[key]}
  [[ -z $failure ]]
}

# ask_over_http API URL SECRET SECONDS SOURCE LEVEL ANSWER [CURL OPTION...]: one chat request with
# the level's prompt; the answer's text goes to ANSWER, or `failure` is set.
ask_over_http() {
  local api=$1 url=$2 secret=$3 limit=$4 source=$5 level=$6 answer=$7 proto='=https' status="" word value code
  shift 7
  local body=$answer.body head=$answer.head reply=$answer.reply errors=$answer.errors
  [[ $url =~ ^http://(127\.[0-9.]+|localhost|\[::1\])(:[0-9]+)?(/|$) ]] && proto='=http,https'
  summary_prompt "$level" <"$source" | jq -Rs --arg api "$api" --arg model "$writer_model" \
    --argjson tokens "$ANSWER_TOKENS" '[{role: "user", content: .}] as $messages
      | if $api == "ollama" then {model: $model, messages: $messages, stream: false, options: {num_predict: $tokens}}
        else {model: $model, max_tokens: $tokens, messages: $messages} end' >"$body"
  curl_secret "$secret" "$url" --proto "$proto" -m "$limit" -D "$head" -H 'Content-Type: application/json' \
    "$@" --data-binary @"$body" -o - 2>"$errors" | head -c $((ANSWER_LIMIT + 1)) >"$reply"
  code=${PIPESTATUS[0]}
  if [[ -f $head ]]; then
    while read -r word value _; do [[ $word == HTTP/* ]] && status=${value%$'\r'}; done <"$head"
  fi
  if (($(stat -c %s -- "$reply") > ANSWER_LIMIT)); then
    failure="the answer was larger than $ANSWER_LIMIT bytes"
  elif ((code == 28)); then
    failure="no answer within $limit s"
  elif [[ $status != 2[0-9][0-9] ]]; then
    # curl's own message when nothing came back, else the HTTP status with the service's reason.
    if [[ -z $status ]]; then
      IFS= read -r failure <"$errors"
      failure=${failure:-curl failed with status $code}
    else
      failure="HTTP $status $(jq -r '(.error.message? // .error? // empty) | tostring' <"$reply" 2>/dev/null | head -c 200)"
      failure=${failure% }
    fi
    failure=${failure//[$'\r\n']/ }
  elif ! jq -r --arg api "$api" 'if $api == "anthropic" then [.content[]? | select(.type == "text") | .text] | join("")
      elif $api == "ollama" then .message.content
      else .choices[0].message.content end // empty' <"$reply" >"$answer" 2>/dev/null; then
    failure="an answer that is not the expected JSON"
  elif ! grep -q '[^[:space:]]' -- "$answer"; then
    failure="an empty answer"
  fi
  rm -f -- "$body" "$head" "$reply" "$errors"
}

# write_spoken SOURCE LEVEL OUT: the spoken text of SOURCE at LEVEL, as caption chunks. It is the
# speaker's writer process (run in the background, which it ends): its last step replaces it.
write_spoken() {
  local source=$1 level=$2 out=$3 writer="" writer_model="" failure="" answer
  if [[ $level != full ]]; then
    choose_writer
    # Beside OUT, so that a writer ended by `stop` leaves nothing that the next reading does not
    # replace.
    answer=$out.answer
    remove_existing "$answer"
    if summarise "$source" "$level" "$answer" && [[ -s $answer ]]; then
      { caption_lines <"$answer" >"$out"; } 2>/dev/null || return
      remove_existing "$answer"
      [[ -s $out ]] && return 0
    fi
    remove_existing "$answer"
    log "writer $writer${writer_model:+ ($writer_model)} gave no answer: ${failure:-nothing to say}; reading the text as it is"
    # The level heard is the text as written (the speaker made the file empty, or said that it
    # could not).
    printf 1 2>/dev/null >"$out.as-written"
  fi
  # (A caption file that cannot be written whole ends the writer with a failure: speaker_main.)
  { caption_lines exec <"$source" >"$out"; } 2>/dev/null
}

# A value inside double quotes of a curl configuration.
curl_quoted() {
  local text=${1//\\/\\\\}
  printf '%s' "${text//\"/\\\"}"
}

# curl_secret HEADER URL [CURL OPTION...]: curl with a secret header (or none when HEADER is empty)
# and the URL in its configuration on standard input: a key never shows on a command line.
curl_secret() {
  local header=$1 url=$2
  shift 2
  {
    [[ -z $header ]] || printf 'header = "%s"\n' "$(curl_quoted "$header")"
    printf 'url = "%s"\n' "$(curl_quoted "$url")"
  } | curl -sS -K - "$@"
}

# ---------------------------------------------------------------------------------------------
# The speech server: started on demand, alive when it lists its model. Only a server of this
# account is spoken to: any local account may listen on the port once the user's server is gone,
# and would get the text of every reply. The server answers speech only with the secret it writes
# (readable by this account alone) to SECRET_FILE at each start.

SECRET_FILE=$STATE/.server.$PORT.secret
FOREIGN_TOLD=0
SERVER_SOCKET="" # the inode of the listening socket that server_ours last found this account's

# server_ours: whether every socket listening where a connection to 127.0.0.1:PORT can land
# (127.0.0.1 or any address, over IPv4, or IPv6's any address or the IPv4-mapped 127.0.0.1) belongs
# to this account, read from the kernel's socket tables without a process start (the speaker asks
# before every request). Fails when nothing listens there, and, with one line in the log, when
# another account does (nothing may then be sent: the caller behaves as when no server is up) or
# when the tables cannot be read. The tables hold addresses as hexadecimal words in the machine's
# byte order, so both orders are matched. The kernel lists a table's listening sockets first, then
# the connections (a busy machine may hold ten thousand, most of them closed and waiting): a table
# is read in blocks of lines (mapfile: `read` goes a line at a time, and the kernel makes the table
# again for every read, which costs 40 ms on a table of a hundred sockets) only until its first
# socket that does not listen.
server_ours() {
  local port table line address uid tables=0 found="" lines=() fd i listening first
  # slot: local address:port remote address:port state queues timer retransmits uid timeout inode
  local entry='^ *[0-9]+: ([0-9A-F]+):([0-9A-F]{4}) [0-9A-F]+:[0-9A-F]{4} 0A [^ ]+ [^ ]+ [^ ]+ +([0-9]+) +[0-9]+ +([0-9]+) '
  local socket='^ *[0-9]+: [0-9A-F]+:[0-9A-F]{4} [0-9A-F]+:[0-9A-F]{4} ([0-9A-F]{2}) '
  printf -v port '%04X' "$PORT"
  for table in /proc/net/tcp /proc/net/tcp6; do
    [[ -r $table ]] || continue
    { exec {fd}<"$table"; } 2>/dev/null || continue
    listening=1 first=1
    while ((listening)) && mapfile -t -n 64 -u "$fd" lines; do
      # (A table counts as read once its first block is.)
      ((first)) && tables=$((tables + 1)) first=0
      ((${#lines[@]})) || break
      for ((i = 0; i < ${#lines[@]}; i++)); do
        line=${lines[i]}
        if [[ $line =~ $socket && ${BASH_REMATCH[1]} != 0A ]]; then
          listening=0
          break
        fi
        [[ $line == *":$port "* && $line =~ $entry && ${BASH_REMATCH[2]} == "$port" ]] || continue
        address=${BASH_REMATCH[1]} uid=${BASH_REMATCH[3]}
        case $address in
          0100007F | 7F000001 | 00000000 | 00000000000000000000000000000000 | \
            0000000000000000FFFF00000100007F | 00000000000000000000FFFF7F000001) ;;
          *) continue ;;
        esac
        if [[ $uid != "$EUID" ]]; then
          found=$uid
          exec {fd}<&-
          break 3
        fi
        found=ours
        SERVER_SOCKET=${BASH_REMATCH[4]}
      done
    done
    exec {fd}<&-
  done
  [[ $found == ours ]] && return 0
  if ((tables == 0)); then
    found="an account it cannot tell (no readable /proc/net/tcp)"
  elif [[ -z $found ]]; then
    return 1
  else
    found="uid $found"
  fi
  if ((!FOREIGN_TOLD)); then
    FOREIGN_TOLD=1
    log "the speech port $PORT is held by $found, not by this account (uid $EUID): no text is sent to it"
  fi
  return 1
}

# server_refused: the server on the port answered 401, so it does not know this state folder's
# secret. Its process (the owner of the listening socket that server_ours found) is noted in
# REFUSING_FILE, and the user is told what to do.
server_refused() {
  local pid="" owner=""
  [[ -n $SERVER_SOCKET ]] && owner=$(find /proc/[0-9]*/fd -lname "socket:\[$SERVER_SOCKET\]" -print -quit 2>/dev/null)
  [[ $owner =~ ^/proc/([0-9]+)/ ]] && pid=${BASH_REMATCH[1]}
  [[ -n $pid ]] && write_text "$REFUSING_FILE" "$pid"
  refusing_problem "$pid"
}

# Asked over bash's own TCP connection, without a process start: the speaker asks before every
# reading and every 0.05 s while the server loads. One request per connection, as the server
# answers; a server that says nothing for a second counts as not there.
server_alive() {
  local fd line answer="" status
  server_ours || return 1
  { exec {fd}<>"/dev/tcp/127.0.0.1/$PORT"; } 2>/dev/null || return 1
  printf 'GET /v1/models HTTP/1.0\r\nHost: 127.0.0.1:%s\r\nConnection: close\r\n\r\n' "$PORT" 1>&"$fd" 2>/dev/null
  while [[ $answer != *'"rivaru"'* ]]; do
    TIMED_READ=1
    IFS= read -r -t 1 -u "$fd" line
    status=$?
    TIMED_READ=0
    answer+=$line
    ((status == 0)) || break
  done
  exec {fd}<&-
  stop_if_asked
  [[ $answer == *'"rivaru"'* ]]
}

# The line that marks each start of the server in its log (after the time and process id).
SERVER_STARTS="the speech server is started"

# Starts the server unless it runs or is starting; returns at once.
server_spawn() {
  (
    flock -w 10 7 || exit 1
    server_alive && exit 0
    local pid
    read_regular pid "$STATE/.server" 64
    server_process "$pid" && exit 0
    if [[ ! -x $RIVARU ]]; then
      log "speech server not found: $RIVARU"
      exit 1
    fi
    set +m
    remove_odd "$STATE/server.log" "$STATE/.server"
    # A server that could not be noted in .server could not be stopped: none is started while
    # something but a file stands there (server_wait says so).
    if [[ -e $STATE/.server && ! -f $STATE/.server ]]; then
      log "$STATE/.server is not a regular file: the speech server is not started"
      exit 1
    fi
    # The start is marked in the log: server_wait takes the server's last words from after it,
    # never an earlier server's.
    logged --into "$STATE/server.log" printf '%(%F %T)T [%s] %s\n' -1 "$$" "$SERVER_STARTS"
    # Without the lock's descriptor: the server would hold the lock for as long as it runs.
    OMP_WAIT_POLICY=passive logged --into "$STATE/server.log" exec setsid "$RIVARU" "$MODELS" "$PORT" </dev/null 7>&- &
    local spawned=$! i
    # Noted once it runs the server (until then its command line is this script's), so that every
    # reader of .server can tell it from a process that got the number of a server that has ended.
    for ((i = 0; i < 400; i++)); do
      if server_process "$spawned" || ! kill -0 "$spawned" 2>/dev/null; then break; fi
      nap 0.005
    done
    # A server that cannot be noted there could be stopped by nothing (`stop`, the idle end of a
    # server started anew, uninstall): it is ended, and server_wait says why.
    if ! write_in_place "$STATE/.server" "$spawned" "the speech server is ended, as nothing could stop it"; then
      end_process_group "$spawned"
      exit 1
    fi
  ) 7<>"$STATE/.server.lock"
}

# end_process_group PID: ends PID, a child of this shell that leads its own process group (setsid),
# with that group, and reaps it; one that has not ended within 3 seconds is killed.
end_process_group() {
  local i
  kill -TERM -- "-$1" "$1" 2>/dev/null
  for ((i = 0; i < 300; i++)); do
    kill -0 "$1" 2>/dev/null || break
    nap 0.01
  done
  kill -KILL -- "-$1" "$1" 2>/dev/null
  wait "$1" 2>/dev/null
  return 0
}

# server_wait [keep]: waits for the server to come up; says why when it does not. Once it is up,
# the last reading's problem goes, unless "keep" is given: the cloud voice's failure that made the
# local voice take over stays for the panel.
server_wait() {
  local limit=${VOICE_SERVER_WAIT:-180} started=$SECONDS pid
  is_number "$limit" || limit=180
  until server_alive; do
    read_regular pid "$STATE/.server" 64
    # A process that runs but is not the server yet is still on its way to it (on a loaded machine
    # its start can outlast server_spawn's wait): it counts as starting until the time limit.
    if ! server_process "$pid" && ! { [[ $pid =~ ^[0-9]+$ ]] && kill -0 "$pid" 2>/dev/null; }; then
      # Why: what stands at .server's name, a server program that is not there, else the
      # server's last words (none when the log ends with the mark of its start).
      local last=""
      if [[ -e $STATE/.server && ! -f $STATE/.server ]]; then
        unwritten_why last "$STATE/.server"
      elif [[ -f $STATE/.server && ! -s $STATE/.server ]]; then
        # (server_spawn empties it in place and writes the process id in one short write.)
        unkept_why last "$STATE/.server"
        last="$STATE/.server $last"
      elif [[ ! -x $RIVARU ]]; then
        last="$RIVARU is missing or cannot be run"
      elif [[ -f $STATE/server.log ]]; then
        last=$(tail -n 1 -- "$STATE/server.log" 2>/dev/null)
        [[ $last == *"] $SERVER_STARTS" ]] && last=""
      fi
      [[ -n $last ]] || last="no reason given (its log: $STATE/server.log)"
      # The server's words for a voice file that fails its check, said as what to do.
      if [[ $last =~ Checksum\ mismatch:\ ([^ ]+) ]]; then
        voice_problem "the voice file ${BASH_REMATCH[1]} in $MODELS is damaged (it does not match the voice's manifest.json). Set the voice up again in Corvane's settings (Voice), or choose the cloud voice there"
      else
        voice_problem "the speech server did not start: $last"
      fi
      return 1
    fi
    if ((SECONDS - started > ${limit%.*})); then
      voice_problem "the speech server did not answer within $limit s (its log: $STATE/server.log)"
      return 1
    fi
    nap 0.05
  done
  [[ ${1:-} == keep ]] || remove_existing "$STATE/voice.problem"
}

# voice_value VAR [PROJECT]: sets VAR to the Rivaru voice of the current language: the project's
# own voice when "A voice for each project" is on, else the voice chosen for the language.
voice_value() {
  local _language _voice
  config_value _language LANGUAGE en
  project_voice _voice "${2:-}" "$_language" && {
    printf -v "$1" '%s' "$_voice"
    return 0
  }
  _language=${_language^^}
  [[ $_language =~ ^[A-Z_-]{1,12}$ ]] || _language=EN
  config_value _voice "KK_$_language" ""
  [[ -n $_voice ]] || _voice=$DEFAULT_VOICE
  # A picked voice that this voice folder does not hold (the app says so under its list) is not
  # asked for: the server would look for it on the network first.
  if [[ $_voice != "$DEFAULT_VOICE" ]] && ! rivaru_can_speak "$_voice"; then
    log "the voice $_voice is not in $MODELS: speaking with $DEFAULT_VOICE"
    _voice=$DEFAULT_VOICE
  fi
  printf -v "$1" '%s' "$_voice"
}

# project_voice VAR PROJECT LANGUAGE [ENGINE]: with PROJECT_VOICES on, sets VAR to one of the
# language's voices of ENGINE (default rivaru) (of the local voice only those it can speak:
# rivaru_can_speak),
# picked by the project's name, so a project always speaks with the same voice. Fails when the
# setting is off, there is no project or the language has no voices.
project_voice() {
  local _project=$2 _language=${3%%-*} _setting _code _engine _id _rest _sum _voices=()
  [[ -n $_project ]] || return 1
  config_value _setting PROJECT_VOICES off
  [[ $_setting == on ]] || return 1
  while IFS='|' read -r _code _engine _id _rest; do
    [[ $_code == "${_language,,}" && $_engine == "${4:-rivaru}" && $_id =~ ^[A-Za-z0-9._-]+$ ]] || continue
    [[ $_engine != rivaru ]] || rivaru_can_speak "$_id" || continue
    _voices+=("$_id")
  done < <(cmd_voices)
  ((${#_voices[@]})) || return 1
  _sum=$(cksum <<<"$_project")
  printf -v "$1" '%s' "${_voices[${_sum%% *} % ${#_voices[@]}]}"
}

# The voices: language|engine|voice id|badge|name|description|price, one a line. Rivaru's voices
# are local and free, listed when the local server can speak with them; the cloud voices follow. The badge is the accent's flag (regional-indicator letters, as UTF-8 bytes:
# the script runs in the C locale). The voice that reads a language without a pick comes first, as
# the app ticks the language's first voice then: af_heart (DEFAULT_VOICE) for the local voice, and
# for the cloud the first that cloud_lookup finds.
cmd_voices() {
  if [[ -n ${VOICE_FIXTURES:-} ]]; then
    [[ -f $VOICE_FIXTURES/voices.txt ]] && cat -- "$VOICE_FIXTURES/voices.txt"
    return 0
  fi
  local voice language badge accent gender name
  for voice in af_heart af_alloy af_aoede af_bella af_jessica af_kore af_nicole af_nova af_river af_sarah \
    af_sky am_adam am_echo am_eric am_fenrir am_liam am_michael am_onyx am_puck am_santa bf_alice bf_emma \
    bf_isabella bf_lily bm_daniel bm_fable bm_george bm_lewis ef_dora em_alex em_santa ff_siwis if_sara \
    im_nicola pf_dora pm_alex pm_santa; do
    rivaru_can_speak "$voice" || continue
    case ${voice:0:1} in
      a) language=en badge=$'\xf0\x9f\x87\xba\xf0\x9f\x87\xb8' accent="American English" ;;
      b) language=en badge=$'\xf0\x9f\x87\xac\xf0\x9f\x87\xa7' accent="British English" ;;
      e) language=es badge=$'\xf0\x9f\x87\xaa\xf0\x9f\x87\xb8' accent="Spanish" ;;
      f) language=fr badge=$'\xf0\x9f\x87\xab\xf0\x9f\x87\xb7' accent="French" ;;
      i) language=it badge=$'\xf0\x9f\x87\xae\xf0\x9f\x87\xb9' accent="Italian" ;;
      p) language=pt badge=$'\xf0\x9f\x87\xa7\xf0\x9f\x87\xb7' accent="Brazilian Portuguese" ;;
    esac
    [[ ${voice:1:1} == f ]] && gender=female || gender=male
    name=${voice#*_}
    printf '%s|rivaru|%s|%s|%s|%s, %s, on this computer|0\n' "$language" "$voice" "$badge" "${name^}" "$accent" "$gender"
  done
  cloud_voice_rows
}

# ---------------------------------------------------------------------------------------------
# The cloud voice: OpenRouter's speech endpoint, which follows OpenAI's speech API. One request per
# caption line, as with the local server: POST {"model", "input", "voice", "response_format":
# "pcm"} with the user's own OpenRouter key, else the credits key, as a bearer token (on curl's
# standard input, never on a command line). The answer is raw 16-bit PCM whose rate and channels
# its Content-Type gives ("audio/pcm;rate=24000;channels=1"); it goes into the stream as it
# arrives, converted by sox when it is not 24 kHz mono. The engine "cloud" speaks with it, and so
# does a language the local voice does not speak once a cloud voice is picked for it (CX_<LANG>).
# A refused key or an account without credits is noted in REFUSED_FILE ("key" or "credits") for
# the app until a reading is spoken again or another key is stored.

OPENROUTER_SPEECH_URL=${CORVANE_OPENROUTER_SPEECH_URL:-https://openrouter.ai/api/v1/audio/speech}
REFUSED_FILE=$STATE/voice.refused
CLOUD_BODIES=()               # the feeder's request bodies for the cloud voice (cloud_bodies)

# The speech models offered: model id|price in dollars per million characters ("0": free)|maker|
# voices. A voice written "name:xx,yy" speaks those languages, a bare name every language the app
# offers. A voice's id in the voice list is the model's name (after the "/", without ":free"), a
# dot and the voice, so picks of different models never meet. The list's price field is cents per
# 10,000 characters, which is the same number.
CLOUD_SPEECH_MODELS=(
  "hexgrad/kokoro-82m:free|0|hexgrad|af_heart:en af_bella:en am_michael:en bf_emma:en bm_george:en ef_dora:es em_alex:es ff_siwis:fr if_sara:it im_nicola:it pf_dora:pt pm_alex:pt"
  "openai/gpt-4o-mini-tts|16.7|OpenAI|alloy ash ballad coral echo fable nova onyx sage shimmer verse"
  "openai/tts-1|15|OpenAI|alloy echo fable nova onyx shimmer"
)

# flag_of VAR CC: sets VAR to the emoji flag of the country CC (two regional-indicator letters as
# UTF-8 bytes: the script runs in the C locale).
flag_of() {
  local _letter _flag="" _code=$2
  for _letter in "${_code:0:1}" "${_code:1:1}"; do
    printf -v _letter '%d' "'$_letter"
    printf -v _letter '\\xf0\\x9f\\x87\\x%x' $((_letter - 65 + 0xa6))
    _flag+=$_letter
  done
  printf -v "$1" '%b' "$_flag"
}

# cloud_voice_rows: the cloud voices in the seven fields of `voices`, in table order.
cloud_voice_rows() {
  local entry model price maker voices spec voice languages language name free badge country short
  for entry in "${CLOUD_SPEECH_MODELS[@]}"; do
    IFS='|' read -r model price maker voices <<<"$entry"
    short=${model#*/}
    short=${short%:free}
    free=""
    [[ $price == 0 ]] && free=$' \xc2\xb7 Free'
    for spec in $voices; do
      voice=${spec%%:*}
      languages=${LANGUAGES[*]}
      [[ $spec == *:* ]] && languages=${spec#*:} && languages=${languages//,/ }
      name=${voice#*_}
      for language in $languages; do
        # A voice named after its accent (af_, bm_, ef_, ...) shows the accent's flag, any other the language's.
        case ${voice:0:1}${voice:2:1}:$language in
          a_:*) country=US ;;
          b_:*) country=GB ;;
          e_:*) country=ES ;;
          f_:*) country=FR ;;
          i_:*) country=IT ;;
          p_:* | ??:pt) country=BR ;;
          ??:en) country=US ;;
          *) country=${language^^} ;;
        esac
        flag_of badge "$country"
        printf '%s|cloud|%s.%s|%s|%s%s|%s %s, in the cloud|%s\n' "$language" "$short" "$voice" "$badge" "${name^}" \
          "$free" "$maker" "$short" "$price"
      done
    done
  done
}

# cloud_lookup ID LANGUAGE: sets `cloud_model` and `cloud_voice` (the service's names) for the cloud
# voice ID of the voice list when it speaks LANGUAGE, or for the language's first cloud voice when
# ID is empty; fails when there is none.
cloud_lookup() {
  local id=$1 language=$2 entry model price maker voices spec short
  for entry in "${CLOUD_SPEECH_MODELS[@]}"; do
    IFS='|' read -r model price maker voices <<<"$entry"
    short=${model#*/}
    short=${short%:free}
    [[ -z $id || $id == "$short".* ]] || continue
    for spec in $voices; do
      [[ -z $id || ${spec%%:*} == "${id#"$short".}" ]] || continue
      if [[ $spec == *:* && ,${spec#*:}, != *,"$language",* ]]; then
        [[ -z $id ]] && continue
        return 1
      fi
      cloud_model=$model cloud_voice=${spec%%:*}
      return 0
    done
  done
  return 1
}

# cloud_choice KEY NAME: whether this reading speaks with the cloud voice; sets `cloud_model` and
# `cloud_voice` when it does. The voice: the project's own (with a voice for each project), else
# the one picked for the language, else the language's first cloud voice, as the app shows it
# picked. Without any key the reading is the local voice's, with a line in the log. (Whether the
# local voice is whole decides nothing here: the engine it sways is only chosen without a key, and
# then the cloud voice is not taken either way. So the quick check: the process that starts a
# reading checked the voice's files already.)
cloud_choice() {
  local engine language pick="" id="" project=$2 key=""
  cloud_model="" cloud_voice=""
  chosen_engine engine quick
  config_value language LANGUAGE en
  [[ $language =~ ^[a-z]{2,3}$ ]] || language=en
  config_value pick "CX_${language^^}" ""
  # The local voice speaks English only: another language speaks with the cloud voice picked for it.
  [[ $engine == cloud || ($language != en && -n $pick) ]] || return 1
  [[ $1 == selection || $1 == catchup ]] && project=""
  project_voice id "$project" "$language" cloud || id=$pick
  cloud_lookup "$id" "$language" || cloud_lookup "" "$language" || return 1
  if ! read_key openrouter && ! read_key voicetime; then
    log "the cloud voice needs an OpenRouter key: reading with the local voice"
    cloud_model="" cloud_voice=""
    return 1
  fi
}

# reading_engine VAR: sets VAR to the voice a reading speaks with: the cloud voice when
# cloud_choice takes it, else the voice on this computer when it is there, else the chosen engine
# (which asks to be set up). The app shows the same voice as the one that reads.
reading_engine() {
  local cloud_model="" cloud_voice="" _reads
  if cloud_choice selection ""; then
    _reads=cloud
  elif ! voice_missing; then
    _reads=rivaru
  else
    chosen_engine _reads
  fi
  printf -v "$1" '%s' "$_reads"
}

# cloud_bodies: the feeder's CLOUD_BODIES, one request body for each of its `lines` (as a voice
# speaking the reading's language is given them).
cloud_bodies() {
  local model inner plain=() language said=()
  json_string model "$cloud_model" || return 1
  config_value language LANGUAGE en
  spoken_lines said "$language"
  if speech_bodies plain "$cloud_voice" "${said[@]}"; then
    CLOUD_BODIES=()
    for inner in "${plain[@]}"; do
      inner=${inner#\{}
      CLOUD_BODIES+=("{\"model\":$model,${inner%\}},\"response_format\":\"pcm\"}")
    done
    return 0
  fi
  printf '%s\n' "${said[@]}" | jq -cR --arg model "$cloud_model" --arg voice "$cloud_voice" \
    '{model: $model, input: ., voice: $voice, response_format: "pcm"}' >"$work/cloud.bodies" || return 1
  mapfile -t CLOUD_BODIES <"$work/cloud.bodies"
}

# append_audio OFFSET LINE: standard input appended to the feeder's stream, the mark OFFSET and the
# caption LINE published first (as the local voice's are): between the service's first byte and
# the player, which already follows the stream, lies one process start. An answer that brings no
# audio takes them back (take_back_line).
append_audio() {
  # (A marks or captions file that cannot be written was said when the reading emptied it.)
  printf '%d\n' "$1" 2>/dev/null >>"$STATE/marks"
  printf '%s\n' "$2" 2>/dev/null >>"$STATE/captions"
  cat >>"$stream"
}

# take_back_line: the last mark and caption line go again (their answer brought no audio, and the
# line is published anew by the voice that speaks it instead).
take_back_line() {
  local file lines=()
  for file in "$STATE/marks" "$STATE/captions"; do
    mapfile -t lines <"$file"
    ((${#lines[@]})) || continue
    unset 'lines[-1]'
    printf '%s' "${lines[@]/%/$'\n'}" | write_atomically "$file"
  done
}

# cloud_line: the next line of the answer's head into `header`, read before `deadline` (epoch
# microseconds); fails at the answer's end, and sets `late` when the deadline came first.
cloud_line() {
  local left=$((deadline - ${EPOCHREALTIME/[.,]/})) wait status
  if ((left <= 0)); then
    late=1
    return 1
  fi
  printf -v wait '%d.%06d' $((left / 1000000)) $((left % 1000000))
  TIMED_READ=1
  IFS= read -r -t "$wait" -u "$fd" header
  status=$?
  TIMED_READ=0
  ((status > 128)) && late=1
  return "$status"
}

# cloud_body_begins: waits until the answer's body has a byte to read (or ends) before `deadline`;
# sets `late` and fails when the deadline comes first.
cloud_body_begins() {
  until read -r -t 0 -u "$fd"; do
    if ((${EPOCHREALTIME/[.,]/} >= deadline)); then
      late=1
      return 1
    fi
    nap 0.002
  done
}

# cloud_request BODY LINE: one request of the cloud voice, its audio appended to the feeder's stream
# at `offset` (append_audio), which then moves past it (a last odd byte is made a whole sample).
# Sets `cloud_status` to the HTTP status ("000" when no answer came), "cut" when the answer broke
# off after some of its audio, "format" for audio that cannot be played, or "late" when no audio
# came within VOICE_CLOUD_FIRST_WAIT seconds of the request's start (the request is given up); and
# `cloud_reason` to what the service or curl said, never with the key in it.
cloud_request() {
  local body=$1 line=$2 key="" fd pid code header kind="" rate=24000 channels=1 size proto='=https'
  local limit=${VOICE_SPEECH_BODY_WAIT:-30} first=${VOICE_CLOUD_FIRST_WAIT:-5} deadline fraction late=""
  is_number "$limit" || limit=30
  is_number "$first" || first=5
  fraction=000000
  [[ $first == *.* ]] && fraction=${first#*.}000000
  deadline=$((${EPOCHREALTIME/[.,]/} + 10#${first%%.*} * 1000000 + 10#${fraction:0:6}))
  cloud_status=000 cloud_reason=""
  if ! read_key openrouter && ! read_key voicetime; then
    cloud_reason="no OpenRouter key"
    return 0
  fi
  [[ $OPENROUTER_SPEECH_URL =~ ^http://(127\.[0-9.]+|localhost|\[::1\])(:[0-9]+)?(/|$) ]] && proto='=http,https'
  printf '%s' "$body" >"$work/cloud.body"
  # The headers and the body both come on curl's standard output: bash reads the headers a byte at
  # a time from the pipe, so the body is left whole for the stream. A request whose first audio
  # byte has not come by the deadline is given up (cloud_line, cloud_body_begins); later, a service
  # that sends nothing for the time a body may take ends the request. No "Expect: 100-continue"
  # round trip; no output buffer (-N): each piece of audio goes on as it arrives.
  exec {fd}< <(curl_secret "Authorization: Bearer $key" "$OPENROUTER_SPEECH_URL" --proto "$proto" -N \
    --connect-timeout 10 -Y 1 -y "$((${limit%.*} + 1))" -H 'Content-Type: application/json' -H 'X-Title: Corvane' \
    -H 'Expect:' --data-binary @"$work/cloud.body" -D - 2>"$work/cloud.errors")
  pid=$!
  if cloud_line && [[ $header =~ ^HTTP/[0-9.]+\ ([0-9][0-9][0-9]) ]]; then
    cloud_status=${BASH_REMATCH[1]}
    while cloud_line && [[ $header != $'\r' && -n $header ]]; do
      [[ ${header,,} =~ ^content-type:[[:space:]]*([^$'\r']*) ]] && kind=${BASH_REMATCH[1]// /}
    done
  fi
  [[ ";$kind;" =~ \;rate=([0-9]+)\; ]] && rate=$((10#${BASH_REMATCH[1]}))
  [[ ";$kind;" =~ \;channels=([0-9]+)\; ]] && channels=$((10#${BASH_REMATCH[1]}))
  # Audio on its way: its first byte must come in time too.
  [[ -z $late && $cloud_status == 200 && (${kind%%;*} == audio/pcm || ${kind%%;*} == application/octet-stream) ]] &&
    cloud_body_begins
  if [[ -n $late ]]; then
    # Given up: curl (the child of the reading process) ends, and the answer is not waited for.
    pkill -TERM -P "$pid" 2>/dev/null
    cloud_status=late cloud_reason="no audio within $first s"
  elif [[ $cloud_status == 200 ]]; then
    if [[ ${kind%%;*} != audio/pcm && ${kind%%;*} != application/octet-stream ]]; then
      cloud_status=format cloud_reason="an answer of type ${kind:-none}, not raw audio"
    elif ((rate == 24000 && channels == 1)); then
      append_audio "$offset" "$line" <&"$fd"
    elif ((rate >= 8000 && rate <= 192000 && channels >= 1 && channels <= 8)) && command -v sox >/dev/null; then
      logged --errors sox -q -t raw -r "$rate" -e signed-integer -b 16 -c "$channels" -L - \
        -t raw -r 24000 -e signed-integer -b 16 -c 1 -L - <&"$fd" | append_audio "$offset" "$line"
    else
      cloud_status=format cloud_reason="audio at $rate Hz in $channels channels, which is not converted to 24 kHz mono"
    fi
  elif [[ $cloud_status != 000 ]]; then
    head -c 2000 <&"$fd" >"$work/cloud.answer"
    cloud_reason=$(jq -r '(.error.message? // .error? // .message? // empty) | tostring' <"$work/cloud.answer" 2>/dev/null)
    [[ -n $cloud_reason ]] || cloud_reason=$(head -c 200 -- "$work/cloud.answer")
  fi
  exec {fd}<&-
  wait "$pid"
  code=$?
  if [[ $cloud_status == 200 ]]; then
    size=$(stat -c %s -- "$stream")
    if (((size - offset) % 2)); then
      printf '\0' >>"$stream"
      size=$((size + 1))
    fi
    ((size == offset)) && take_back_line
    if ((code != 0)); then
      IFS= read -r cloud_reason <"$work/cloud.errors"
      cloud_reason="${cloud_reason:-curl failed with status $code} after $((size - offset)) bytes"
      cloud_status=000
      ((size > offset)) && cloud_status="cut"
    elif ((size == offset)); then
      cloud_status=format cloud_reason="an answer without audio"
    fi
    offset=$size
  elif [[ $cloud_status == 000 ]]; then
    IFS= read -r cloud_reason <"$work/cloud.errors"
    cloud_reason=${cloud_reason:-curl failed with status $code}
  fi
  cloud_reason=${cloud_reason:0:200}
  cloud_reason=${cloud_reason//"$key"/[key]}
  cloud_reason=${cloud_reason//[$'\r\n']/ }
  rm -f -- "$work/cloud.body" "$work/cloud.answer" "$work/cloud.errors"
}

# cloud_piece I: caption line I of the feeder spoken by the cloud voice. Returns 0 when it was
# spoken, 2 when its answer broke off after some audio (the reading ends with what was heard), 1
# when the local voice takes over from this line on. Why the cloud voice failed is said where the
# user looks (voice_problem: the terminal, the log, the panel), whatever the failure. A busy or
# failing service (429, 5xx) is asked once more after VOICE_CLOUD_RETRY_WAIT seconds (default 1).
cloud_piece() {
  local i=$1 attempt wait=${VOICE_CLOUD_RETRY_WAIT:-1}
  is_number "$wait" || wait=1
  if ((${#CLOUD_BODIES[@]} == 0)) && ! cloud_bodies; then
    voice_problem "the cloud voice's requests could not be made: reading with the local voice"
    return 1
  fi
  for attempt in 1 2; do
    cloud_request "${CLOUD_BODIES[i]}" "${lines[i]}"
    case $cloud_status in
      200)
        remove_existing "$REFUSED_FILE"
        return 0
        ;;
      cut)
        voice_problem "the cloud voice's answer broke off ($cloud_reason): the reading ends with what was heard"
        return 2
        ;;
      429 | 5[0-9][0-9])
        if ((attempt == 1)); then
          nap "$wait"
          continue
        fi
        voice_problem "the cloud voice failed again (HTTP $cloud_status${cloud_reason:+: $cloud_reason}): this reading falls back to the local voice"
        ;;
      401 | 403)
        write_text "$REFUSED_FILE" key
        voice_problem "OpenRouter refused the key of the cloud voice (HTTP $cloud_status${cloud_reason:+: $cloud_reason}): reading with the local voice"
        ;;
      402)
        write_text "$REFUSED_FILE" credits
        voice_problem "the OpenRouter key has no credits left for the cloud voice (HTTP 402${cloud_reason:+: $cloud_reason}): reading with the local voice"
        ;;
      000) voice_problem "the cloud voice could not be reached (${cloud_reason}): reading with the local voice" ;;
      late) voice_problem "the cloud voice gave ${cloud_reason}: reading with the local voice" ;;
      format) voice_problem "the cloud voice sent ${cloud_reason}: reading with the local voice" ;;
      *) voice_problem "the cloud voice answered HTTP $cloud_status${cloud_reason:+ ($cloud_reason)}: reading with the local voice" ;;
    esac
    return 1
  done
}

# The local voice takes over a reading the cloud voice began: its server starts unless it runs.
local_takeover() {
  cloud_model=""
  server_alive && return 0
  [[ -s $stream ]] || write_in_place "$STATE/thinking" loading
  server_spawn
  server_wait keep
}

# rivaru_can_speak VOICE: whether the local server can speak with VOICE: an English voice (it speaks
# English only) that is in the model folder or that its voice download can fetch. An exported or
# demo voice folder (manifest.json beside base/, fast/ and decoder/) fetches nothing: only the
# voices in it speak.
rivaru_can_speak() {
  [[ $1 == [ab][fm]_* ]] || return 1
  ! exported_voice_folder || [[ -f $MODELS/voices/$1.bin || -f $MODELS/$1.bin ]]
}

# voice_greeting LANGUAGE NAME: how a picked voice introduces itself, in the language it speaks.
voice_greeting() {
  case $1 in
    de) printf 'Hallo, ich bin %s. So klinge ich.\n' "$2" ;;
    es) printf 'Hola, soy %s. As\xc3\xad sueno.\n' "$2" ;;
    fr) printf 'Bonjour, je suis %s. Voici ma voix.\n' "$2" ;;
    it) printf 'Ciao, sono %s. Ecco la mia voce.\n' "$2" ;;
    nl) printf 'Hallo, ik ben %s. Zo klink ik.\n' "$2" ;;
    pt) printf 'Ol\xc3\xa1, eu sou %s. \xc3\x89 assim que eu soo.\n' "$2" ;;
    *) printf 'Hi, I am %s. This is how I sound.\n' "$2" ;;
  esac
}

# ---------------------------------------------------------------------------------------------
# The speaker: one background process per reading. Registered in .speaker; `stop` sends it
# SIGTERM, `seek`, `speed` and `volume` SIGUSR1 with the new start offset in .seek ("<offset>
# <request id>"). A new start plays its lead-in while the listener still hears the old one, so a
# restart leaves no silence; once the new start is heard the old player ends, `playpos` becomes a
# link to the new player's own position file (.speech/playpos.<n>) and .landed holds the request id.

# speaker_pid [VAR]: the speaker's process id, printed or set to VAR; fails when none runs.
speaker_pid() {
  local _pid="" _arguments=()
  read_regular _pid "$STATE/.speaker" 64
  [[ $_pid =~ ^[0-9]+$ ]] || return 1
  mapfile -d '' _arguments 2>/dev/null <"/proc/$_pid/cmdline" || return 1
  [[ " ${_arguments[*]} " == *" __speak "* ]] || return 1
  if (($#)); then printf -v "$1" '%s' "$_pid"; else printf '%s' "$_pid"; fi
}

# Removes those of the files that exist (no process start when none does). A folder stays (rm
# takes none, and what it holds is not the script's to remove), without a word: a write to its
# name says what that costs.
remove_existing() {
  local file present=()
  for file; do [[ (-e $file || -L $file) && (-L $file || ! -d $file) ]] && present+=("$file"); done
  ((${#present[@]} == 0)) || rm -f -- "${present[@]}"
}

# Removes those of the files that are no regular files (a FIFO, a device) or links that do not end
# at a regular file of this account: files that are then written in place, where a FIFO would
# block the writer for ever and such a link would take the write out of the state folder. A folder
# stays, as remove_existing leaves it.
remove_odd() {
  local file odd=()
  for file; do
    [[ ((-e $file && ! -f $file) || (-L $file && ! (-f $file && -O $file))) && (-L $file || ! -d $file) ]] && odd+=("$file")
  done
  ((${#odd[@]} == 0)) || rm -f -- "${odd[@]}"
}

# Ends the reading in progress (the caller holds .speak.lock) and clears what it left behind.
stop_current() {
  local pid
  speaker_pid pid && kill -TERM "$pid" 2>/dev/null && end_speaker "$pid"
  clear_reading "$STATE/.speaker"
}

# end_speaker [PID]: waits for the speaker PID, told to end, to end; one that has not ended within
# 3 seconds is killed with its session, and its island is told to end.
end_speaker() {
  local pid=${1:-} i island
  [[ -n $pid ]] || return 0
  for ((i = 0; i < 300; i++)); do
    [[ -e /proc/$pid ]] || return 0
    nap 0.01
  done
  log "speaker $pid did not end; killing it"
  pkill -KILL -s "$pid" 2>/dev/null
  kill -KILL "$pid" 2>/dev/null
  read_regular island "$STATE/.island" 64
  [[ $island =~ ^[0-9]+$ ]] && kill -TERM "$island" 2>/dev/null
  return 0
}

# clear_reading [FILE...]: removes what an ended reading may have left behind, and the files given.
clear_reading() {
  remove_existing "$@" "$STATE/speaking" "$STATE/playpos" "$STATE/thinking" "$STATE/.island" \
    "$STATE/.seek" "$STATE/.landed" "$STATE"/.speech/playpos.*
}

# stop_speaking: ends the reading in progress under the speaking lock. Where the lock cannot be
# opened (the state folder could not be made) no reading can have taken over with it either: what
# the state folder names (nothing, without one) is ended without the lock, without a word.
stop_speaking() {
  if ! { : <>"$STATE/.speak.lock"; } 2>/dev/null; then
    stop_current
    return
  fi
  (
    if ! flock -w 10 8 2>/dev/null; then
      complain "the reading was not stopped: another command has held the speaking lock $STATE/.speak.lock for 10 seconds"
      exit
    fi
    stop_current
  ) 8<>"$STATE/.speak.lock"
}

# The speaker's own steps; they run inside speaker_main and see its variables.
end_children() {
  local pid
  for pid in $writer_pid $feeder_pid $player_pid $next_pid; do
    kill -TERM -- "-$pid" 2>/dev/null
  done
  [[ -n $island_pid ]] && kill -TERM "$island_pid" 2>/dev/null
  for pid in $writer_pid $feeder_pid $player_pid $next_pid; do
    wait "$pid" 2>/dev/null
  done
}
finish() {
  # Once: a stop that comes while finishing would otherwise run all of this again inside itself
  # (a second history line for one reading).
  trap '' TERM INT HUP USR1
  # A player that has ended by itself (a stop came just as it did) counts as the loop would have
  # counted it: one that failed leaves only what was heard, as a failure noticed there does.
  if [[ -n ${player_pid:-} ]] && ! kill -0 "$player_pid" 2>/dev/null; then
    wait "$player_pid"
    code=$?
    player_pid=""
    played=1
  fi
  # A reading cut off by its player's failure, or taken over by a newer one before its player was
  # done, is not all heard: its history line holds what was heard, and its reply still waits.
  local position=""
  if ((!cut_short && ((played && code != 0) || (taken_over && !played)))); then
    read_regular position "$STATE/playpos" 64
    position=${position%%[!0-9]*}
    heard_only "${position:-0}"
  fi
  # A reading that ends before the one it took over has ended waits for that one, so that the next
  # reading, which waits only for this one, finds nothing of either still running.
  end_speaker "${previous:-}"
  end_children
  # Heard: played to the end, or audible (playpos) when it was stopped; a player that failed
  # before a sound was heard leaves no history.
  [[ -e $STATE/playpos ]] && heard=1
  remove_existing "$STATE/speaking" "$STATE/playpos" "$STATE/thinking" "$STATE/.island" "$STATE/.seek" \
    "$STATE/.landed" "$STATE"/.speech/playpos.*
  # A reply none of which was heard is not the one the app shows as played, nor what `more` reads.
  if ((!heard)) && [[ $lastsrc_before == none ]]; then
    remove_existing "$STATE/lastsrc"
  elif ((!heard)) && [[ -n $lastsrc_before ]] && ! write_text "$STATE/lastsrc" "$lastsrc_before"; then
    # Not put back: what it names now was not heard, so it goes (a file; anything else at its
    # name names no reading to the app).
    unkept_state "$STATE/lastsrc" "the reading played before is not put back, and the app shows none as played"
    remove_existing "$STATE/lastsrc"
  fi
  if [[ -n $history_line ]] && ((heard)); then
    history_append "$history_line"
  fi
  # Marked heard only when all of it was heard (or the listener stopped it): a reading that a
  # failure cut short leaves its reply waiting. (Also when its history line could not be made.)
  if [[ $mode != alert && $mode != notice ]] && ((heard && !cut_short)); then
    mark_heard "$work/taken" <<<"$key"
    # A catch-up was heard: so were the replies it read.
    [[ $key == catchup && -f $STATE/catchup.keys ]] && mark_heard "$STATE/catchup.taken" <"$STATE/catchup.keys"
  fi
  local owner
  read_regular owner "$STATE/.speaker" 64 && [[ $owner == "$$" ]] && rm -f -- "$STATE/.speaker"
  exit "${1:-0}"
}
HISTORY_KEEP=3000 # lines of history.jsonl kept; the app reads the file from its end

# history_append LINE: one line at the end of history.jsonl, under the history lock. A write that
# fails (a full disk) is cut back off, and a line that an earlier writer left without its end is
# ended first, so a half-written line never swallows the next one. Past HISTORY_KEEP lines (and a
# tenth more) the file is cut to its last HISTORY_KEEP lines, in one rename.
history_append() {
  local line=$1 file=$STATE/history.jsonl
  (
    if ! flock -w 5 6 2>/dev/null; then
      log "the history could not be written: another command has held its lock $STATE/.history.lock for 5 seconds"
      exit 1
    fi
    # Appended to only as a regular file: a FIFO would block the speaker for ever, and a link that
    # leads nowhere would make a file outside the state folder.
    if [[ (-e $file || -L $file) && ! -f $file ]]; then
      log "the history could not be written: $file is not a regular file"
      exit 1
    fi
    local size=0 start="" count=0 tmp counts=() added
    if [[ -s $file ]]; then
      # Its lines and bytes in one run of wc.
      split_words counts "$(wc -l -c <"$file")"
      count=${counts[0]:-} size=${counts[1]:-}
      [[ $count =~ ^[0-9]+$ && $size =~ ^[0-9]+$ ]] || exit 1
      unended "$file" && start=$'\n'
    fi
    if ! printf '%s%s\n' "$start" "$line" >>"$file"; then
      truncate -s "$size" -- "$file"
      log "the history could not be written: $file"
      exit 1
    fi
    # The lines now: those before and the line ends just written.
    added=$start$line$'\n'
    added=${added//[!$'\n']/}
    count=$((count + ${#added}))
    if ((count > HISTORY_KEEP + HISTORY_KEEP / 10)); then
      tmp=$STATE/.history.$$.tmp
      if tail -n "$HISTORY_KEEP" -- "$file" >"$tmp" && [[ -s $tmp ]]; then
        mv -f -- "$tmp" "$file"
      else
        rm -f -- "$tmp"
      fi
    fi
  ) 6<>"$STATE/.history.lock"
}

# A stop ends the reading at once, unless it comes during a `read -t` (see TIMED_READ).
on_stop() {
  if ((TIMED_READ)); then
    STOP_PENDING=(finish 0)
  else
    finish 0
  fi
}
# A newer reading that takes over this one says so with HUP (a stop is TERM): it ends as a stop
# ends it, but what was not heard of it does not count as heard (finish).
on_taken_over() {
  taken_over=1
  on_stop
}
# The trap only notes the request: a `read` run by a trap while the speaker naps in `read -t`
# takes that nap's time limit away (bash 5.2), and the speaker would nap for ever.
on_restart() {
  restart=1
}
# end_player PID: ends a player (its whole process group) and reaps it.
end_player() {
  [[ -n $1 ]] || return 0
  kill -TERM -- "-$1" 2>/dev/null
  wait "$1" 2>/dev/null
  return 0
}
# Starts the player for the restart asked for in .seek; the one playing goes on until the new one
# is heard, unless the new start lies beyond the audio made so far: then the listener asked to
# skip all that is left to hear, so it ends now, and the new player waits for its audio.
begin_restart() {
  local at="" id="" size seek
  restart=""
  read_regular seek "$STATE/.seek" 256
  split_words seek "$seek"
  at=${seek[0]:-} id=${seek[1]:-}
  [[ $at =~ ^[0-9]+$ ]] || return 0
  landing_id=$id
  if [[ -n $next_pid ]]; then
    end_player "$next_pid"
    rm -f -- "$next_pos"
  fi
  size=$(stat -c %s -- "$stream" 2>/dev/null) || size=0
  if ((at >= size)); then
    end_player "$player_pid"
    player_pid=""
  fi
  play_from "$at" "$stream" "$work" next_pid next_pos
}
# The new start is heard: the old player ends and `playpos` follows the new one.
land_restart() {
  end_player "$player_pid"
  ln -sfn -- "${next_pos#"$STATE/"}" "$STATE/.playpos.link" && mv -fT -- "$STATE/.playpos.link" "$STATE/playpos"
  [[ $player_pos != "$STATE/playpos" ]] && rm -f -- "$player_pos"
  heard=1
  player_pid=$next_pid
  player_pos=$next_pos
  next_pid=""
  next_pos=""
  write_text "$STATE/.landed" "$landing_id"
}
# note_reading: what the stream holds (.speech/stream-of) and, for a reply or a catch-up, the
# reading `again` and `more` follow (.speech/meta): its source, level, key and name, a line each.
note_reading() {
  local noted=$source$'\n'$level$'\n'$key$'\n'$name$'\n'
  write_in_place "$work/stream-of" "$noted"
  [[ $mode != text ]] || write_in_place "$work/meta" "$noted"
}
speaker_main() {
  local mode=$1 source=$2 level=$3 key=$4 name=$5
  local work=$STATE/.speech stream=$STATE/stream.pcm
  local feeder_pid="" player_pid="" writer_pid="" island_pid="" restart="" history_line="" heard=0 lastsrc_before=""
  local player_pos="" next_pid="" next_pos="" landing_id="" players=0 cut_short=0 notice_line="" spoken_kept=1
  local code=0 played=0 taken_over=0

  # An alert lets the reading in progress end first (before the traps: until it takes over it
  # owns none of the state files).
  if [[ $mode == alert ]]; then
    local waited=$SECONDS
    while speaker_pid >/dev/null && ((SECONDS - waited < ALERT_WAIT)); do nap 0.2; done
  fi
  trap on_stop TERM INT
  trap on_taken_over HUP
  trap on_restart USR1

  # Take over, under the lock (held on a descriptor of this process, no subshell): of readings
  # that meet, the one asked for last (VOICE_TICKET, set by `speak`) is heard last: one asked for
  # later that has taken over already leaves this one unread (its reply still waits). Then the
  # reading in progress is told to end and this one registers. The lock is let go at once, so that
  # readings that meet do not queue for it while each waits for the one before to end; that end
  # is awaited before anything of the reading in progress is touched.
  # A reply read from its stop hook counts from the moment the hook wrote it (VOICE_TICKET), as the
  # app orders replies by their texts' times: hooks that run at once reach this point in any order.
  local ticket=${VOICE_TICKET:-} newest previous=""
  [[ $mode != alert && $ticket =~ ^[0-9]+$ ]] || ticket=${EPOCHREALTIME/[.,]/}
  # A lock another command holds for that long leaves this reading unread, said where the user
  # looks (a command run with VOICE_WAIT=1 ends with status 1): its reply still waits.
  if ! { exec 8<>"$STATE/.speak.lock"; } 2>/dev/null; then
    local why
    unkept_why why "$STATE/.speak.lock"
    voice_problem "the reading was not started: the speaking lock $STATE/.speak.lock $why"
    exit 1
  fi
  if ! flock -w 10 8; then
    voice_problem "the reading was not started: another command has held the speaking lock $STATE/.speak.lock for 10 seconds"
    exit 1
  fi
  mark_time takeover
  read_regular newest "$STATE/.speak.ticket" 64
  # (A ticket from the future is from before the clock was set back.)
  if [[ $newest =~ ^[0-9]+$ ]] && ((newest > ticket && newest <= ${EPOCHREALTIME/[.,]/})); then
    # Not heard, so said where the caller looks (in the background the log alone hears it).
    local later="a reading asked for later has begun: $source is not read now"
    if [[ ${VOICE_WAIT:-} == 1 ]]; then complain "$later"; else log "$later"; fi
    exit 1
  fi
  remove_odd "$STATE/.speak.ticket" "$STATE/.speaker"
  write_in_place "$STATE/.speak.ticket" "$ticket"
  speaker_pid previous && kill -HUP "$previous" 2>/dev/null
  # Written in place, not renamed into place: a reader that comes between the file's creation and
  # its one short write finds no speaker, as it did a moment before. A reading that cannot note
  # itself there is not read: no stop, and no later reading, could end it.
  if ! { printf '%s' "$$" >"$STATE/.speaker"; } 2>/dev/null; then
    local why
    unkept_why why "$STATE/.speaker"
    voice_problem "$STATE/.speaker $why: nothing is read, as nothing could stop the reading"
    finish 1
  fi
  exec 8>&-
  mark_time taken-over
  end_speaker "$previous"
  previous=""
  clear_reading
  if [[ ! -d $work ]] && ! mkdir -p -- "$work" 2>/dev/null; then
    local why="something else stands at its name"
    [[ -e $work || -L $work ]] || unwritten_why why "$work"
    voice_problem "the folder $work could not be made ($why): nothing is read"
    finish 1
  fi
  # A new text clears the last reading's stream marks and captions and its end mark: emptied in
  # place rather than removed, which would start a process on the way to the first speech request.
  # `taken` bears the moment this reading takes its text, before the writer reads it: a reply
  # written after that is not the one heard (mark_heard); a replay keeps the mark of the reading
  # that made its stream.
  if [[ $mode != replay ]]; then
    remove_odd "$work/complete" "$work/taken" "$STATE/marks" "$STATE/captions" "$stream"
    write_in_place "$work/taken"
    write_in_place "$work/complete"
    write_in_place "$STATE/marks"
    write_in_place "$STATE/captions"
  fi

  if [[ $mode == replay ]]; then
    [[ -s $stream && -s $work/complete ]] || finish 1
  elif ! { : >"$stream"; } 2>/dev/null; then
    local why
    unkept_why why "$stream"
    voice_problem "$stream $why: nothing is read"
    finish 1
  else
    # `thinking` is written in place too: any content of it, an empty file as well, means
    # "writing"; only "loading" says more, and a reader may miss that for one poll.
    local loading=0 cloud_model="" cloud_voice=""
    cloud_choice "$key" "$name"
    if [[ -z $cloud_model ]] && ! server_alive; then
      loading=1
      write_in_place "$STATE/thinking" loading
      server_spawn
    else
      write_in_place "$STATE/thinking" writing
      remove_existing "$STATE/voice.problem"
    fi
    note_reading
    # Made empty here (no process start), written to by a writer that gave no answer.
    remove_odd "$work/chunks.as-written"
    write_in_place "$work/chunks.as-written"
    set -m
    write_spoken "$source" "$level" "$work/chunks" &
    writer_pid=$!
    set +m
    wait "$writer_pid"
    local wrote=$?
    writer_pid=""
    mark_time written
    # Caption lines that could not be written whole (a full disk, something but a file at their
    # name) are not read: a reading of part of them would count the reply as heard.
    if ((wrote != 0)) && [[ -f $source && -r $source ]]; then
      local why
      unkept_why why "$work/chunks"
      voice_problem "$work/chunks $why: nothing is read"
      finish 1
    fi
    # A writer that gave no answer leaves the text read as it is: the level heard is "full".
    if [[ -s $work/chunks.as-written ]]; then
      level=full
      note_reading
    fi
    if [[ ! -s $work/chunks ]]; then
      log "nothing to say for $source"
      finish 0
    fi
    if ((loading)) && ! server_wait; then
      finish 1
    fi
    # What is spoken, for the history (a notice put before it is not).
    join_lines "$work/chunks" "$work/spoken.txt" || spoken_kept=0
    [[ $mode == alert || -n $cloud_model ]] || language_notice "$work/chunks"
    set -m
    # Replies speak with their project's voice; a selection or a catch-up is no project's.
    local project=$name
    [[ $key == selection || $key == catchup || $key == notice ]] && project=""
    feed "$work/chunks" "$stream" "$work" "$project" &
    feeder_pid=$!
    set +m
    # The cloud voice's audio goes on as it arrives: its player starts once the first request is on
    # its way (its body is written just before), so that the first sound waits for no process start
    # of the player's, nor the request for them. (`playpos` appears once sound is heard, as ever.)
    if [[ -n $cloud_model ]]; then
      while [[ ! -e $work/cloud.body && ! -s $stream ]] && kill -0 "$feeder_pid" 2>/dev/null; do nap 0.005; done
      play_from 0 "$stream" "$work" player_pid player_pos "$STATE/playpos"
    fi
    # While the server works on the first line: what `more` reads next (a reply or a catch-up).
    # (What it said before comes back if nothing of this reading is heard: see finish.)
    if [[ $mode == text ]]; then
      [[ -f $STATE/lastsrc ]] && IFS= read -r -d '' lastsrc_before <"$STATE/lastsrc"
      [[ -n $lastsrc_before ]] || lastsrc_before=none
      write_text "$STATE/lastsrc" "$source"$'\n'"$level"$'\n' || unkept_state "$STATE/lastsrc"
    fi
    # Wait for the first sound.
    while [[ ! -s $stream ]]; do
      if ! kill -0 "$feeder_pid" 2>/dev/null; then
        log "the speech server gave no audio for $source"
        finish 1
      fi
      nap 0.01
    done
    mark_time first-audio
  fi

  # The player first, so the first sound comes as soon as it can; the island waits for playpos.
  [[ -n $player_pid ]] || play_from 0 "$stream" "$work" player_pid player_pos "$STATE/playpos"
  mark_time player
  keep_name "$key" "$name" || unkept_state "$STATE/replies/$key.name" "the app names the reading as before"
  write_text "$STATE/speaking" "$key" || unkept_state "$STATE/speaking"
  remove_existing "$STATE/thinking"
  local pill captions_setting
  config_value pill PILL on
  config_value captions_setting CAPTIONS on
  if [[ -n ${DISPLAY:-}${WAYLAND_DISPLAY:-} && -x $BRIMLIGHT && $pill != off ]]; then
    local captions=$STATE/captions
    [[ $captions_setting == off ]] && captions=""
    set +m
    VOICE_SH=$SELF logged exec setsid "$BRIMLIGHT" -- "$key" "$name" "$captions" </dev/null &
    island_pid=$!
    write_in_place "$STATE/.island" "$island_pid"
  fi
  # What is begun counts as spoken: the history line is ready before anyone can stop it. An alert
  # or a notice is no reply: no history, nothing marked heard. A selection's line says that it is
  # no agent's reply.
  if [[ $mode != alert && $mode != notice ]] && ((spoken_kept)); then
    history_entry history_line "$mode" "$name" "$work/spoken.txt"
  fi
  duck_start

  # Polled rather than waited for: a restart asked for just before a `wait` would wait for the
  # whole player.
  while :; do
    if [[ -n $restart ]]; then
      begin_restart
    elif [[ -n $next_pid ]]; then
      if [[ -e $next_pos ]]; then
        land_restart
      elif ! kill -0 "$next_pid" 2>/dev/null; then
        # The new start ended before a sound: nothing was left to play from there, or it failed.
        wait "$next_pid"
        code=$?
        played=1
        end_player "$player_pid"
        player_pid=""
        next_pid=""
        break
      else
        nap 0.01
      fi
    elif [[ -n $player_pid ]] && kill -0 "$player_pid" 2>/dev/null; then
      nap 0.02
    else
      [[ -n $player_pid ]] && wait "$player_pid"
      code=$?
      played=1
      player_pid=""
      break
    fi
  done
  # A reading a failed player let nothing of be heard ends with status 1 (a command run with
  # VOICE_WAIT=1 then says so by its own status); what was heard of one cut short counts as heard.
  local position="" status=0
  if ((code != 0)); then
    log "the player ended with status $code"
    player_problem "$code"
    [[ -e $STATE/playpos ]] || status=1
    read_regular position "$STATE/playpos" 64
    position=${position%%[!0-9]*}
    heard_only "${position:-0}"
  elif [[ ! -s $work/complete ]]; then
    # The speech failed part-way (the feeder said so): all that came was played, no more.
    heard=1
    position=$(stat -c %s -- "$stream" 2>/dev/null)
    heard_only "${position:-0}"
  else
    heard=1
  fi
  finish "$status"
}

# heard_only POSITION: the reading ended by a failure before all of it was heard: its history line
# holds only what was heard, the caption lines whose audio begins before byte POSITION of the
# stream (without a notice put before the text), and nothing is marked heard (finish): the reply
# still waits.
heard_only() {
  local position=$1 marks=() captions=() i text=""
  cut_short=1
  [[ -n $history_line ]] || return 0
  history_line=""
  mapfile -t marks 2>/dev/null <"$STATE/marks"
  mapfile -t captions 2>/dev/null <"$STATE/captions"
  for ((i = 0; i < ${#captions[@]} && i < ${#marks[@]}; i++)); do
    [[ ${marks[i]} =~ ^[0-9]+$ ]] || break
    ((marks[i] < position)) || break
    ((i == 0)) && [[ -n $notice_line && ${captions[0]} == "$notice_line" ]] && continue
    text+=${text:+ }${captions[i]}
  done
  [[ -n $text ]] || return 0
  write_in_place "$work/heard.txt" "$text"$'\n' "the history gets no line for this reading" || return 0
  history_entry history_line "$mode" "$name" "$work/heard.txt"
}

# player_problem STATUS: the player failed (it ended with STATUS): the user is told why, in the
# player's own last word (its standard error goes to the log) and, when the cause is the sound
# output (the player says so, or no sound server answers pactl), that the readings need a running
# sound server. What was not heard is not marked heard (finish).
player_problem() {
  local last_word="" line what="nothing was heard"
  while IFS= read -r line; do
    [[ $line == purlsound:\ * ]] && last_word=${line#purlsound: }
  done < <(tail -n 20 -- "$LOG" 2>/dev/null)
  [[ -e $STATE/playpos ]] && what="the rest of the reading was not heard"
  if [[ $last_word == *"sound output"* || $last_word == *"sound server"* ]] ||
    { command -v pactl >/dev/null && ! timeout 5 pactl info >/dev/null 2>&1; }; then
    voice_problem "there is no sound output (${last_word:-no sound server answers}): $what; Corvane needs a running sound server (PulseAudio or PipeWire)"
  else
    voice_problem "the player failed (${last_word:-it ended with status $1}): $what"
  fi
}

# english_name VAR CODE: sets VAR to the English name of the language CODE; fails for a code
# without one.
english_name() {
  case $2 in
    de) printf -v "$1" German ;;
    en) printf -v "$1" English ;;
    es) printf -v "$1" Spanish ;;
    fr) printf -v "$1" French ;;
    it) printf -v "$1" Italian ;;
    nl) printf -v "$1" Dutch ;;
    pt) printf -v "$1" Portuguese ;;
    *) return 1 ;;
  esac
}

# The speech server speaks English only. While another language is chosen, the first reading says
# so before the text ("German is not spoken yet, so Quib reads in English."), once until the
# language changes (the language told is kept in .language-told).
language_notice() {
  local chunks=$1 language told="" english
  config_value language LANGUAGE en
  if [[ $language == en ]]; then
    remove_existing "$STATE/.language-told"
    return 0
  fi
  read_regular told "$STATE/.language-told" 64
  [[ $told != "$language" ]] || return 0
  english_name english "$language" || english="That language"
  local voice
  voice_value voice
  log "the language $language is not spoken yet: reading in English with $voice"
  notice_line="$english is not spoken yet, so Quib reads in English."
  # Where the lines with the notice cannot be written whole, the text is read without it.
  local lines
  if ! lines=$(cat -- "$chunks") || ! write_text "$chunks" "$notice_line"$'\n'"$lines"$'\n'; then
    unkept_state "$chunks" "the text is read without the notice"
    notice_line=""
    return 0
  fi
  write_text "$STATE/.language-told" "$language"
}

# speech_request BODY FILE: one speech request, sent over bash's own connection (so the first
# request goes out without waiting for a process to start); the answer's body goes to FILE.
# Sets `answer` to "<HTTP status> <bytes>", "000 0" when the server cannot be reached, does not
# answer, stalls in the body or closes the connection before the body's announced length. The
# server answers with the body's length and closes the connection.
speech_request() {
  local body=$1 file=$2 fd line status=000 length="" secret="" authorization="" failed=""
  answer="000 0"
  # Emptied first: a request that fails before its body leaves no earlier answer's audio here.
  : >"$file"
  server_ours || return 0
  # The secret of the server's start, as a bearer token (read with a builtin: it never shows on a
  # command line). Without it the server answers 401.
  { IFS= read -r secret <"$SECRET_FILE"; } 2>/dev/null
  [[ $secret =~ ^[0-9A-Za-z]+$ ]] && authorization="Authorization: Bearer $secret"$'\r\n'
  { exec {fd}<>"/dev/tcp/127.0.0.1/$PORT"; } 2>/dev/null || return 0
  if printf 'POST /v1/audio/speech HTTP/1.1\r\nHost: 127.0.0.1:%s\r\n%sContent-Type: application/json\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s\n' \
    "$PORT" "$authorization" $((${#body} + 1)) "$body" 1>&"$fd" 2>/dev/null &&
    IFS= read -r -t 600 -u "$fd" line && [[ $line =~ ^HTTP/[0-9.]+\ ([0-9][0-9][0-9]) ]]; then
    status=${BASH_REMATCH[1]}
    while IFS= read -r -t 10 -u "$fd" line && [[ $line != $'\r' && -n $line ]]; do
      [[ ${line,,} =~ ^content-length:[[:space:]]*([0-9]+) ]] && length=${BASH_REMATCH[1]}
    done
    # A server that stalls after the headers must not keep the speaker for ever. In the feeder's
    # process group (no group of timeout's own), so that `stop` ends the reader too.
    local limit=${VOICE_SPEECH_BODY_WAIT:-30} out copied received="" position=()
    is_number "$limit" || limit=30
    # The body is copied through a descriptor of this shell: the bytes copied are then that
    # descriptor's offset, read from /proc without a process start. What the copy says on failure
    # (a full disk, a reset connection) is kept for the log.
    exec {out}>"$file"
    if [[ -n $length ]]; then
      failed=$(timeout --foreground "$limit" head -c "$length" <&"$fd" 2>&1 >&"$out")
    else
      failed=$(timeout --foreground "$limit" cat <&"$fd" 2>&1 >&"$out")
    fi
    copied=$?
    { read -r -a position <"/proc/self/fdinfo/$out"; } 2>/dev/null
    received=${position[1]:-}
    exec {out}>&-
    [[ $received =~ ^[0-9]+$ ]] || received=$(wc -c <"$file")
    if ((copied == 124)); then
      log "the speech server's answer stalled: no whole body within $limit s"
      : >"$file"
    elif [[ -n $failed ]]; then
      log "the speech server's answer could not be kept: $failed"
      : >"$file"
    else
      # A connection that closes before the announced length is a failed answer, as a stall is:
      # its audio would not reach the end of the marks that point into it.
      if [[ -n $length ]] && ((received < length)); then
        log "the speech server's answer was cut short: $received of $length bytes"
        : >"$file"
      else
        answer="$status $received"
      fi
    fi
  fi
  exec {fd}<&-
  return 0
}

# error_text FILE: a failed answer's body for the log: its first 300 bytes with line breaks as
# spaces, or only its size when it is not text (audio, for example).
error_text() {
  local text
  text=$(head -c 300 -- "$1" 2>/dev/null | tr '\0\r\n\t' '\001   ')
  if [[ $text == *[[:cntrl:]]* ]]; then
    printf '%s bytes that are not text' "$(stat -c %s -- "$1" 2>/dev/null || printf 0)"
  else
    printf '%s' "$text"
  fi
}

# request_bodies VOICE: the feeder's `bodies`, one speech request body for each of its `lines`
# (as the local voice, which speaks English, is given them).
request_bodies() {
  local said=()
  spoken_lines said en server
  speech_bodies bodies "$1" "${said[@]}" && return 0
  printf '%s\n' "${said[@]}" | jq -cR --arg voice "$1" '{input: ., voice: $voice}' >"$work/bodies" || return 1
  mapfile -t bodies <"$work/bodies"
}

# feed CHUNKS STREAM WORK [PROJECT]: one speech request per caption chunk, in the voice of the
# project (or of the language), appended to the stream, with its caption line and its mark (the
# byte offset where its audio begins) published first; the cloud voice speaks them while the speaker
# chose it (cloud_model), until the local voice takes over. A chosen voice the
# server cannot use (not installed, and no download possible) gives way to the default voice, so
# the reply is still heard. `complete` says that the stream is whole; a feeder that ends without it
# (a server gone, an answer broken off) leaves a reading that is not all heard (heard_only).
feed() {
  local chunks=$1 stream=$2 work=$3 voice offset=0 line body answer status size i lines=() bodies=()
  # A server gone mid-request is a failed request, not the feeder's end.
  trap '' PIPE
  voice_value voice "${4:-}"
  # The caption lines mark their code spans and stand-ins for the voices (spoken_lines); the
  # captions do not show the marks (a stand-in's is a space).
  local marked=()
  mapfile -t marked <"$chunks"
  lines=("${marked[@]//[$'\002\003']/}")
  lines=("${lines[@]//$'\006'/ }")
  request_bodies "$voice" || return 1
  for ((i = 0; i < ${#lines[@]} && i < ${#bodies[@]}; i++)); do
    line=${lines[i]}
    body=${bodies[i]}
    if [[ -n ${cloud_model:-} ]]; then
      cloud_piece "$i" && continue
      # (Broken off: the stream ends with what was heard and is not whole.)
      (($? == 2)) && return 1
      local_takeover || return 1
    fi
    speech_request "$body" "$work/piece.pcm"
    status=${answer% *}
    if [[ $status == 5* && $voice != "$DEFAULT_VOICE" ]]; then
      log "the voice $voice could not be used ($(error_text "$work/piece.pcm")); speaking with $DEFAULT_VOICE"
      voice=$DEFAULT_VOICE
      request_bodies "$voice" || return 1
      speech_request "${bodies[i]}" "$work/piece.pcm"
      status=${answer% *}
    fi
    size=${answer#* }
    if [[ $status != 200 ]]; then
      log "speech request failed ($status): $(error_text "$work/piece.pcm")"
      # No server, or one that refuses this account's secret: the other pieces would fare alike.
      [[ $status == 401 ]] && server_refused
      # Gone after some of the reading was spoken: the listener hears the end come early.
      [[ $status == 000 ]] && ((offset > 0)) &&
        voice_problem "the speech server stopped answering: the rest of the reading was not heard"
      [[ $status == 000 || $status == 401 ]] && return 1
      continue
    fi
    [[ $size =~ ^[0-9]+$ ]] || continue
    size=$((size - size % 2))
    ((size > 0)) || continue
    # One short write each, so readers see whole lines.
    printf '%d\n' "$offset" 2>/dev/null >>"$STATE/marks"
    printf '%s\n' "$line" 2>/dev/null >>"$STATE/captions"
    if ((size == ${answer#* })); then
      cat -- "$work/piece.pcm" >>"$stream"
    else
      head -c "$size" -- "$work/piece.pcm" >>"$stream"
    fi || {
      log "the audio could not be written to $stream: the rest is not spoken"
      return 1
    }
    offset=$((offset + size))
  done
  # The stream is whole: `complete` says so by not being empty.
  write_in_place "$work/complete" $'complete\n'
}

# Text that the shell can put in a JSON string as it is, once backslashes and quotes are escaped:
# printable ASCII and well-formed UTF-8 (anything else, such as control characters or broken
# UTF-8, goes through jq).
PLAIN_TEXT=$'^([ -~]|[\xc2-\xdf][\x80-\xbf]|\xe0[\xa0-\xbf][\x80-\xbf]|[\xe1-\xec\xee\xef][\x80-\xbf][\x80-\xbf]|\xed[\x80-\x9f][\x80-\xbf]|\xf0[\x90-\xbf][\x80-\xbf][\x80-\xbf]|[\xf1-\xf3][\x80-\xbf][\x80-\xbf][\x80-\xbf]|\xf4[\x80-\x8f][\x80-\xbf][\x80-\xbf])*$'

# json_string VAR TEXT: sets VAR to TEXT as a JSON string; fails when TEXT is not plain text.
json_string() {
  local _text=$2
  [[ $_text != *[!\ -~]* ]] || [[ $_text =~ $PLAIN_TEXT ]] || return 1
  _text=${_text//\\/\\\\}
  _text=${_text//\"/\\\"}
  printf -v "$1" '"%s"' "$_text"
}

# speech_bodies VAR VOICE LINE...: sets the array VAR to one speech request body a line, made in
# the shell (jq starts slowly, and the first request waits for it); fails when a text is not plain.
speech_bodies() {
  local -n _bodies=$1
  local _voice _input _line
  json_string _voice "$2" || return 1
  shift 2
  _bodies=()
  for _line; do
    json_string _input "$_line" || return 1
    _bodies+=("{\"input\":$_input,\"voice\":$_voice}")
  done
}

# history_entry VAR MODE PROJECT FILE: sets VAR to the history line of a reading begun now: the
# time, the project, the spoken text (FILE without its last line end) and, for a selection, its
# kind, as `jq -c` writes them; made in the shell when the texts are plain text (no process start
# on the way to the first sound), else by jq.
history_entry() {
  local -n _entry=$1
  local _mode=$2 _file=$4 _at=${EPOCHREALTIME/,/.} _project _spoken=""
  if [[ -f $_file && -r $_file ]] && { IFS= read -r -N 100000000 _spoken <"$_file" || [[ -n $_spoken ]]; } &&
    json_string _project "$3" && json_string _spoken "${_spoken%$'\n'}"; then
    # jq writes the time as the shortest number that reads back the same: no trailing zeros.
    while [[ $_at == *.*0 ]]; do _at=${_at%0}; done
    _at=${_at%.}
    _entry="{\"at\":$_at,\"project\":$_project,\"text\":$_spoken"
    [[ $_mode == selection ]] && _entry+=',"kind":"selection"'
    _entry+="}"
    return 0
  fi
  _entry=$(jq -cn --argjson at "$_at" --arg project "$3" --arg mode "$_mode" --rawfile text "$_file" \
    '{at: $at, project: $project, text: ($text | rtrimstr("\n"))} + if $mode == "selection" then {kind: $mode} else {} end')
}

# join_lines FILE OUT: the caption lines of FILE as one line, separated by spaces, without the
# marks of their code spans and stand-ins.
join_lines() {
  local IFS=' ' lines=() text
  mapfile -t lines <"$1"
  text=${lines[*]//$'\006'/ }
  { printf '%s\n' "${text//[$'\002\003']/}" >"$2"; } 2>/dev/null || unkept_state "$2" "the history gets no line for this reading"
}

# play_from AT STREAM WORK PID-VAR POS-VAR [POS-FILE]: starts a player on the stream from byte AT
# with the current speed and volume; sets PID-VAR to it and POS-VAR to its position file
# (POS-FILE, else a file of its own in WORK).
play_from() {
  local at=$1 stream=$2 work=$3 _speed _volume _pos=${6:-}
  config_value _speed SPEED 1
  # Within the range `speed` accepts: a value edited into config (0, 100) plays at 1.
  is_number "$_speed" && number_within "$_speed" 0.5 3 || _speed=1
  config_value _volume VOLUME 1
  is_number "$_volume" || _volume=1
  players=$((players + 1))
  [[ -n $_pos ]] || _pos=$work/playpos.$players
  set -m
  # The player is the process noted (its stream comes from a process beside it, in its group):
  # the moment it ends, failed or done, is the moment the speaker sees it gone, so a stop that
  # comes after a failure finds the failure (finish).
  (logged --errors exec "$PURLSOUND" --pos "$_pos" --at "$at" --speed "$_speed" --volume "$_volume" \
    < <(logged --errors stream_from "$at" "$stream" "$work")) </dev/null >/dev/null &
  printf -v "$4" '%s' "$!"
  printf -v "$5" '%s' "$_pos"
  set +m
}

# stream_from AT STREAM WORK: the stream from byte AT on, following it while the feeder adds to
# it. A start beyond what is there yet waits for its audio (tail would take a file shorter than
# its start for a truncated one and begin again at 0).
stream_from() {
  local at=$1 stream=$2 work=$3 size
  if [[ ! -s $work/complete && -n $feeder_pid ]]; then
    # From its start the stream is followed at once, before its first byte is there.
    ((at == 0)) && exec tail -c +1 -s 0.05 "--pid=$feeder_pid" -f -- "$stream"
    while kill -0 "$feeder_pid" 2>/dev/null; do
      size=$(stat -c %s -- "$stream" 2>/dev/null) || size=0
      ((size > at)) && exec tail -c "+$((at + 1))" -s 0.05 "--pid=$feeder_pid" -f -- "$stream"
      nap 0.05
    done
  fi
  exec tail -c "+$((at + 1))" -- "$stream"
}

# Asks the running speaker to play on from `offset` (speed and volume are read again).
restart_at() {
  local offset=$1 pid why
  # (A reading that has ended meanwhile has nowhere to go.)
  speaker_pid pid || return 0
  if ! write_text "$STATE/.seek" "$offset $$.${EPOCHREALTIME/[.,]/}"; then
    unkept_why why "$STATE/.seek"
    complain "$STATE/.seek $why: the reading goes on as it was"
    return
  fi
  kill -USR1 "$pid" 2>/dev/null
  return 0
}

# current_position VAR: sets VAR to where the listener is: the start asked for last while it is
# not heard yet (so two quick seeks add up), else the published position.
current_position() {
  local _pos="" _id="" _landed="" _seek=()
  read_regular _pos "$STATE/.seek" 256
  split_words _seek "$_pos"
  _pos=${_seek[0]:-} _id=${_seek[1]:-}
  if [[ $_pos =~ ^[0-9]+$ ]]; then
    read_regular _landed "$STATE/.landed" 256
    split_words _seek "$_landed"
    _landed=${_seek[0]:-}
    if [[ $_id != "$_landed" ]]; then
      printf -v "$1" '%s' "$_pos"
      return
    fi
  fi
  read_regular _pos "$STATE/playpos" 64
  split_words _seek "$_pos"
  _pos=${_seek[0]:-}
  [[ $_pos =~ ^[0-9]+$ ]] || _pos=0
  printf -v "$1" '%s' "$_pos"
}

# The speaker lowers other sound through a "ducker" process (below); these two start it.

ducker_alive() {
  local pid arguments=()
  read_regular pid "$STATE/.ducker" 64
  [[ ${pid:-} =~ ^[0-9]+$ ]] || return 1
  mapfile -d '' arguments 2>/dev/null <"/proc/$pid/cmdline" || return 1
  [[ " ${arguments[*]} " == *" __duck "* ]]
}

# Called by the speaker once its sound is audible.
duck_start() {
  local setting
  config_value setting DUCK on
  [[ $setting != off ]] || return 0
  command -v pactl >/dev/null || return 0
  (
    flock -w 5 5 || exit 1
    ducker_alive && exit 0
    logged setsid -f "$BASH" "$SELF" __duck </dev/null
  ) 5<>"$STATE/.duck.lock"
}

# mark_heard TAKEN: standard input: reply keys, one a line; each reply counts as heard from now on,
# unless its text was written after the file TAKEN, which bears the moment the reading took its
# text: a reply of the same tab that came while it was read (with reading switched off it waits)
# was not heard. (The mark is emptied rather than touched: the same new time without a process
# start; it holds nothing.)
mark_heard() {
  local taken=$1 key reply
  while IFS= read -r key; do
    valid_key "$key" || continue
    reply=$STATE/replies/$key.txt
    [[ -f $reply && ! $reply -nt $taken ]] || continue
    remove_odd "$STATE/replies/$key.heard"
    write_in_place "$STATE/replies/$key.heard" "" "the reply $key is not marked heard"
  done
  return 0
}

# ---------------------------------------------------------------------------------------------
# The speaker (`__speak`, started by `speak`) ends here likewise, without reading the commands
# below: everything it runs, the stop hook's helpers included, is defined above this point.

if [[ ${1:-} == __speak ]]; then
  shift
  speaker_main "$@"
  # shellcheck disable=SC2317  # speaker_main ends the process itself; this guards a return
  exit
fi

# ---------------------------------------------------------------------------------------------
# Lowering other sound while a reading is heard ("Lower music while Quib talks", DUCK): a
# "ducker" process lowers every other program's playback stream on the PulseAudio (or PipeWire)
# server to DUCK_PERCENT of its volume while a reading plays, lowers streams that start meanwhile,
# and puts each one back to exactly its own volume once nothing is spoken for half a second, or at
# once when the setting is turned off. What it lowered is kept in .ducked ("<stream> <own volumes>
# <lowered volumes>", one raw value per channel), so a ducker that was killed leaves the next one
# something to put back. A stream whose volume the user changed meanwhile keeps the user's volume.
# One ducker at a time (.ducker).
#
# The sound server may remember the volume a program's stream was last given and start that
# program's next stream at it (PulseAudio's module-stream-restore, PipeWire's restore-stream; keyed
# by the stream's media role, application id or name). A lowered stream that ends during a reading
# leaves its program's remembered volume at the lowered one. So the ducker remembers, per program
# (`duck_app`), the own and lowered volumes of its last stream that ended lowered (DUCK_GONE); a
# new stream of that program that appears at that lowered volume during the reading is taken to
# have the remembered own volume (it is already low, and gets that volume back at the end, which
# the server then remembers again). A program with no new stream by the end gets its remembered
# volume put back through a silent stream of ours carrying the program's key (duck_put_back).
#
# The ducker does not poll the sound server: it follows `pactl subscribe` and asks for the streams
# only when a stream appeared, changed (a user's volume, a pause ending) or went. Between events it
# wakes four times a second to look, without starting a process, whether the reading still runs
# and the setting is still on.

DUCK_PERCENT=50
DUCK_SPARED='["purlsound", "Corvane", "brimlight"]' # our own programs' streams

# Lowered while a reading is heard (`speaking` exists and its speaker runs) and the setting is on.
duck_wanted() {
  local setting
  config_value setting DUCK on
  [[ $setting != off && -e $STATE/speaking ]] && speaker_pid >/dev/null
}

# duck_streams: the other programs' playback streams as "<index> <corked> <volumes,
# comma-separated> <program>" lines, <program> being the property the sound server remembers its
# volume by ("media.role=music", "application.id=…", "application.name=…"; "-" for none, line
# ends taken out); fails when the sound server cannot be asked.
duck_streams() {
  local listing
  listing=$(timeout 5 pactl -f json list sink-inputs 2>/dev/null) || return 1
  jq -r --argjson spared "$DUCK_SPARED" '.[]
    | select((.properties["application.process.binary"] // "") as $b | $spared | index($b) | not)
    | .properties as $p
    | (first(("media.role", "application.id", "application.name")
        | select(($p[.] // "") != "") | "\(.)=\($p[.])") // "-" | gsub("[\r\n]"; " ")) as $app
    | [.index, .corked == true, ([.volume[]?.value] | map(tostring) | join(",")), $app]
    | select(.[2] != "") | "\(.[0]) \(.[1]) \(.[2]) \(.[3])"' <<<"$listing"
}

# duck_current: fills the caller's `current` (index -> volumes), `playing` (index -> 1 when not
# corked) and `owner` (index -> <program>) from duck_streams.
duck_current() {
  local index corked volumes app streams
  streams=$(duck_streams) || return 1
  while read -r index corked volumes app; do
    [[ -n $index ]] || continue
    current[$index]=$volumes
    owner[$index]=${app:--}
    [[ $corked == false ]] && playing[$index]=1
  done <<<"$streams"
  return 0
}

# What the ducker lowered: stream index -> its own volumes, the volumes it was lowered to ("-"
# for both once the user changed it) and its program; and program -> "<own> <lowered>" of its
# last stream that ended while lowered. Kept in .ducked ("<stream> <own> <lowered> <program>" and
# "gone <own> <lowered> <program>" lines) after every change.
declare -A DUCK_OWN=() DUCK_LOWERED=() DUCK_APP=() DUCK_GONE=()
# The streams this ducker has listed (not kept): only one it has not seen before is new.
declare -A DUCK_SEEN=()

duck_load() {
  local index own lowered app
  [[ -f $STATE/.ducked ]] || return 0
  while read -r index own lowered app; do
    [[ -n $lowered ]] || continue
    if [[ $index == gone && $own != - && -n $app && $app != - ]]; then
      DUCK_GONE[$app]="$own $lowered"
    elif [[ $index =~ ^[0-9]+$ ]]; then
      DUCK_OWN[$index]=$own
      DUCK_LOWERED[$index]=$lowered
      DUCK_APP[$index]=${app:--}
    fi
  done <"$STATE/.ducked"
}

duck_keep() {
  local index app kept=""
  for index in "${!DUCK_OWN[@]}"; do
    kept+="$index ${DUCK_OWN[$index]} ${DUCK_LOWERED[$index]} ${DUCK_APP[$index]:--}"$'\n'
  done
  for app in "${!DUCK_GONE[@]}"; do
    kept+="gone ${DUCK_GONE[$app]} $app"$'\n'
  done
  write_text "$STATE/.ducked" "$kept" ||
    unkept_state "$STATE/.ducked" "a lowerer that is killed leaves the next one nothing to put back"
}

# duck_ended INDEX: forgets a stream that ended; one that ended lowered leaves its program's
# remembered volume lowered (see above).
duck_ended() {
  local app=${DUCK_APP[$1]:--}
  [[ ${DUCK_OWN[$1]} == - || $app == - ]] || DUCK_GONE[$app]="${DUCK_OWN[$1]} ${DUCK_LOWERED[$1]}"
  unset 'DUCK_OWN[$1]' 'DUCK_LOWERED[$1]' 'DUCK_APP[$1]'
}

# duck_forget INDEX: a stream that ended.
duck_forget() {
  unset 'DUCK_SEEN[$1]'
  [[ -n ${DUCK_OWN[$1]:-} ]] || return 0
  duck_ended "$1"
  duck_keep
}

# duck_lower: lowers the playing streams not lowered yet. A stream the user has turned up or down
# meanwhile is theirs: it is left alone from then on. Streams that ended are forgotten.
#
# The sound server has no "set the volume if it is still X": a volume is read, then set by a
# second request. A user's change that lands between the two is overwritten by the lowered
# volume, which is kept here and put back to the stream's own volume at the end: the stream ends
# at a volume someone chose, never stuck low. A change that lands after the setting is seen as
# the user's, as every change brings a 'change' event and so a fresh look at the volumes. The
# same holds for putting back (duck_restore).
duck_lower() {
  local index value app gone changed=0 channels=() set=() lowering=()
  local -A current=() playing=() owner=()
  duck_current || return 1
  for index in "${!DUCK_OWN[@]}"; do
    if [[ -z ${current[$index]:-} ]]; then
      duck_ended "$index"
      unset 'DUCK_SEEN[$index]'
      changed=1
    elif [[ ${DUCK_OWN[$index]} != - && ${current[$index]} != "${DUCK_LOWERED[$index]}" ]]; then
      DUCK_OWN[$index]=-
      DUCK_LOWERED[$index]=-
      changed=1
    fi
  done
  # A new stream of a program whose last stream ended lowered: at that lowered volume it starts
  # at what the server remembered for the program, and its own volume is the remembered one.
  # Corked ones too, as they would otherwise be left low. The first one that appears settles it.
  for index in "${!current[@]}"; do
    [[ -z ${DUCK_SEEN[$index]:-} ]] || continue
    DUCK_SEEN[$index]=1
    [[ -z ${DUCK_OWN[$index]:-} ]] || continue
    app=${owner[$index]}
    [[ -n ${DUCK_GONE[$app]:-} ]] || continue
    gone=${DUCK_GONE[$app]}
    unset 'DUCK_GONE[$app]'
    changed=1
    [[ ${current[$index]} == "${gone#* }" ]] || continue
    DUCK_OWN[$index]=${gone%% *}
    DUCK_LOWERED[$index]=${current[$index]}
    DUCK_APP[$index]=$app
  done
  # What is about to be lowered is kept before it is lowered: a ducker killed between the two
  # leaves the next one what to put back. One that was kept but never lowered is at its own
  # volume, not the lowered one, so the next ducker takes it for the user's and leaves it alone.
  for index in "${!playing[@]}"; do
    [[ -z ${DUCK_OWN[$index]:-} ]] || continue
    lowering+=("$index")
    set=()
    IFS=, read -r -a channels <<<"${current[$index]}"
    for value in "${channels[@]}"; do set+=($((value * DUCK_PERCENT / 100))); done
    printf -v value '%s,' "${set[@]}"
    DUCK_OWN[$index]=${current[$index]}
    DUCK_LOWERED[$index]=${value%,}
    DUCK_APP[$index]=${owner[$index]}
    changed=1
  done
  ((changed == 0)) || duck_keep
  changed=0
  for index in "${lowering[@]}"; do
    IFS=, read -r -a set <<<"${DUCK_LOWERED[$index]}"
    timeout 5 pactl set-sink-input-volume "$index" "${set[@]}" 2>/dev/null && continue
    unset 'DUCK_OWN[$index]' 'DUCK_LOWERED[$index]' 'DUCK_APP[$index]'
    changed=1
  done
  ((changed == 0)) || duck_keep
}

# duck_restore: every stream still at the volume it was lowered to goes back to its own; a
# program whose last stream ended lowered and that had no new stream since gets its remembered
# volume put back.
duck_restore() {
  local index app channels=()
  local -A current=() playing=() owner=()
  if ((${#DUCK_OWN[@]} + ${#DUCK_GONE[@]})) && duck_current; then
    for index in "${!DUCK_OWN[@]}"; do
      [[ ${DUCK_OWN[$index]} != - && ${current[$index]:-} == "${DUCK_LOWERED[$index]}" ]] || continue
      IFS=, read -r -a channels <<<"${DUCK_OWN[$index]}"
      timeout 5 pactl set-sink-input-volume "$index" "${channels[@]}" 2>/dev/null
    done
    for app in "${!DUCK_GONE[@]}"; do duck_put_back "$app" "${DUCK_GONE[$app]%% *}"; done
  fi
  DUCK_OWN=()
  DUCK_LOWERED=()
  DUCK_APP=()
  DUCK_GONE=()
  rm -f -- "$STATE/.ducked"
}

# duck_put_back PROGRAM VOLUMES: sets the volume the sound server remembers for PROGRAM (its key
# property, "application.name=…") through a stream of ours that carries that property and plays
# nothing: the server remembers a volume that a client sets on a stream (pactl can neither read
# nor write the remembered volumes themselves), not one a stream starts with.
duck_put_back() {
  local app=$1 mark="corvane.put-back=$$.$RANDOM" index="" tries pid channels=()
  command -v pacat >/dev/null || return 0
  IFS=, read -r -a channels <<<"$2"
  pacat --property="$app" --property="$mark" --stream-name="${app#*=}" </dev/zero >/dev/null 2>&1 &
  pid=$!
  for ((tries = 0; tries < 40; tries++)); do
    index=$(timeout 5 pactl -f json list sink-inputs 2>/dev/null \
      | jq -r --arg mark "${mark#*=}" '.[] | select(.properties["corvane.put-back"] == $mark) | .index')
    [[ -z $index ]] || break
    nap 0.05
  done
  [[ -z $index ]] || timeout 5 pactl set-sink-input-volume "$index" "${channels[@]}" 2>/dev/null
  kill -TERM "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  return 0
}

# duck_end: puts the other sound back, ends the event stream and leaves. Run under .duck.lock.
DUCK_EVENTS_PID=""
duck_end() {
  duck_restore
  rm -f -- "$STATE/.ducker"
  if [[ -n $DUCK_EVENTS_PID ]]; then
    kill -TERM "$DUCK_EVENTS_PID" 2>/dev/null
    wait "$DUCK_EVENTS_PID" 2>/dev/null
  fi
  exit 0
}

duck_main() {
  local events line status now setting quiet_since="" listed=0 dirty=1 live=0 guard=()
  exec 5<>"$STATE/.duck.lock"
  flock -w 5 5 || exit 1
  write_text "$STATE/.ducker" "$$"
  flock -u 5
  # The trap only notes the signal and the loop ends the ducker: giving the sound back inside the
  # trap would run while the loop waits in `read -t` (see TIMED_READ).
  DUCK_STOP=0
  trap 'DUCK_STOP=1' TERM INT HUP
  duck_load
  # `pactl subscribe` goes on when nobody reads its events any more: tied to this process, it
  # ends with it, even when this one is killed.
  command -v setpriv >/dev/null && guard=(setpriv --pdeathsig TERM)
  exec {events}< <(exec "${guard[@]}" pactl subscribe 2>/dev/null)
  DUCK_EVENTS_PID=$!
  # Only this process changes .ducked, so the lock is taken just to leave: a reading that
  # starts meanwhile (duck_start) either finds this ducker still there and still wanted, or
  # starts the next one once it is gone.
  while :; do
    read -r -t 0.25 -u "$events" line
    status=$?
    if ((DUCK_STOP)); then
      flock -w 5 5
      duck_end
    fi
    if ((status == 0)); then
      # The subscription is live from its first event on (every `pactl` run brings "'new' on
      # client" events); until then each wake-up looks at the streams, so that none that
      # started before it is missed.
      ((live)) || dirty=1
      live=1
      case $line in
        "Event 'remove' on sink-input #"*) duck_forget "${line##*#}" ;;
        "Event '"*"' on sink-input #"*) dirty=1 ;;
      esac
    elif ((status <= 128)); then
      log "could not lower other sound: no sound server answers pactl subscribe"
      flock -w 5 5
      duck_end
    elif ((!live)); then
      dirty=1
    fi
    now=${EPOCHREALTIME//[!0-9]/}
    if duck_wanted; then
      quiet_since=""
      # At most four listings a second, however many events come.
      if ((dirty && now - listed >= 250000)); then
        dirty=0
        listed=$now
        if ! duck_lower; then
          log "could not lower other sound: no sound server answers pactl"
          flock -w 5 5
          duck_end
        fi
      fi
    else
      # Half a second without a reading ends the ducker (the next reading may be about to
      # start); the setting turned off ends it at once.
      [[ -n $quiet_since ]] || quiet_since=$now
      config_value setting DUCK on
      if [[ $setting == off ]] || ((now - quiet_since >= 500000)); then
        flock -w 5 5 || exit 1
        if duck_wanted; then
          quiet_since=""
        else
          duck_end
        fi
        flock -u 5
      fi
    fi
  done
}

# ---------------------------------------------------------------------------------------------
# The agents' prompts (their UserPromptSubmit hooks). A prompt that is only a typed command,
# "voice" and a command word ("voice more", "Voice  Catch Up"), runs that command of this script
# and is held back from the agent: the hook answers with Claude Code's block decision, whose
# reason the user sees instead of the prompt. Any other prompt reaches the agent untouched (the
# hook prints nothing) and makes the agent's previous reply stale.

# A raw hook input whose prompt may start with "voice": only those are parsed (a jq start per
# prompt would be felt).
TYPED_PROMPT='"prompt"[[:space:]]*:[[:space:]]*"([[:space:]]|\\[nrt])*[Vv][Oo][Ii][Cc][Ee]([[:space:]]|\\[nrt])'
TYPED_LIMIT=64 # characters of the longest prompt that can be a typed command

# typed_phrase VAR PROMPT: sets VAR to the words after "voice" in PROMPT, in lower case and
# joined by single spaces; fails when PROMPT is not "voice" and at least one more word.
typed_phrase() {
  local _words=() IFS=$' \t\r\n\v\f'
  ((${#2} <= TYPED_LIMIT)) || return 1
  read -r -d '' -a _words <<<"$2"
  ((${#_words[@]} >= 2)) && [[ ${_words[0],,} == voice ]] || return 1
  _words=("${_words[@]:1}")
  IFS=' '
  printf -v "$1" '%s' "${_words[*],,}"
}

# typed_command PHRASE KEY: sets `typed` to the command (and its arguments) that PHRASE names,
# `typed_note` to what the user is told it does and `typed_sound` to the sound that says it was
# done (none for most); fails for any other phrase. The words are
# those of the app's help ("voice read · more · catch up · grind · short · deutsch · off"), with
# the other level words and languages (native and English names) beside them. "read" reads the
# reply of the tab KEY when it has one; "grind" alone flips grind mode, as its shortcut does.
typed_command() {
  local phrase=$1 key=$2 grind language=""
  case $phrase in
    read)
      typed=(read)
      valid_key "$key" && [[ -f $STATE/replies/$key.txt ]] && typed+=("$key")
      typed_note="Quib reads the reply aloud."
      ;;
    more) typed=(more) typed_note="Quib reads the last reply in more detail." ;;
    again) typed=(again) typed_note="Quib reads it again." ;;
    stop) typed=(stop) typed_note="Quib stopped reading." ;;
    "catch up" | catchup) typed=(catchup) typed_note="Quib reads what came while you were away." ;;
    grind | "grind on" | "grind off")
      grind=${phrase#grind}
      grind=${grind# }
      if [[ -z $grind ]]; then
        config_value grind GRIND off
        if [[ $grind == on ]]; then grind=off; else grind=on; fi
      fi
      typed=(grind "$grind")
      # The sounds the app's grind switch and shortcut make.
      if [[ $grind == on ]]; then
        typed_note="Grind mode on: just the outcome and your calls."
        typed_sound="grind-quack"
      else
        typed_note="Grind mode off."
        typed_sound=quack
      fi
      ;;
    on) typed=(on) typed_note="Replies are read aloud." ;;
    off) typed=(off) typed_note="Replies are no longer read aloud." ;;
    short | brief) typed=(brief) typed_note="Replies are read short." ;;
    summary) typed=(summary) typed_note="Replies are read as a summary." ;;
    detailed) typed=(detailed) typed_note="Replies are read in detail." ;;
    full) typed=(full) typed_note="Replies are read in full." ;;
    deutsch | german) language=de ;;
    english) language=en ;;
    español | espanol | spanish) language=es ;;
    français | francais | french) language=fr ;;
    italiano | italian) language=it ;;
    nederlands | dutch) language="nl" ;;
    português | portugues | portuguese) language=pt ;;
    *) return 1 ;;
  esac
  if [[ -n $language ]]; then
    typed=(lang "$language")
    english_name typed_note "$language"
    typed_note="Language: $typed_note."
  fi
}

# play_sound NAME: plays the app's sound NAME.wav (it lies beside this script) once and returns
# at once. The player's stream is one the ducker leaves alone.
play_sound() {
  local file=$HERE/$1.wav
  [[ -r $file ]] || return 0
  logged --errors setsid -f "$PURLSOUND" "$file" </dev/null >/dev/null || log "could not play $file"
}

# run_typed PHRASE: runs `typed` and prints the hook's answer that keeps the prompt from the
# agent, with what was done (or why it could not be) as the reason the user sees.
run_typed() {
  local phrase=$1 error reason answer
  log "typed in the prompt: voice $phrase"
  if error=$( (main "${typed[@]}") 2>&1 >/dev/null </dev/null); then
    reason="voice $phrase: $typed_note"
    [[ -z $typed_sound ]] || play_sound "$typed_sound"
  else
    error=${error%$'\n'}
    error=${error##*$'\n'}
    error=${error#voice.sh: }
    error=${error#"${typed[0]}: "}
    reason="voice $phrase: ${error:-it did not work}"
  fi
  if json_string answer "$reason"; then
    printf '{"decision":"block","reason":%s}\n' "$answer"
  else
    jq -cn --arg reason "$reason" '{decision: "block", reason: $reason}'
  fi
}

cmd_prompt_hook() {
  local input="" tty="" key="" session="" fields=() phrase typed=() typed_note typed_sound="" speaking=""
  IFS= read -r -d '' -N "$INPUT_LIMIT" input
  agent_tty tty
  if [[ $input =~ $TYPED_PROMPT ]]; then
    mapfile -d '' -t fields < <(jq -j 'select(type == "object")
      | [(.prompt | strings), ((.session_id // "") | if type == "string" then . else "" end)]
      | select(length == 2) | map(gsub("\u0000"; "") + "\u0000") | add' <<<"$input" 2>/dev/null)
    session=${fields[1]:-}
    if typed_phrase phrase "${fields[0]:-}"; then
      key_from key "${tty:-$session}"
      if typed_command "$phrase" "$key"; then
        run_typed "$phrase"
        exit 0
      fi
    fi
  fi
  # Not a command: the agent's reply being read, if it is this agent's, is stale now.
  [[ -n $tty || -n $session ]] || tty=$(jq -r '.session_id // empty | strings' <<<"$input" 2>/dev/null)
  key_from key "${tty:-$session}" || exit 0
  read_regular speaking "$STATE/speaking" 4096
  [[ -n $speaking && $speaking == "$key" ]] && stop_speaking
  exit 0
}

# ---------------------------------------------------------------------------------------------
# The app's commands: reading, playback and settings.

# Every reply of the folder as "<time of its text> <time last heard, 0 when never> <key>" lines:
# modification times in microseconds since 1970, as the app reads them (a reply written in the
# same second as the last .heard mark still counts as newer); 0 for a missing file. One run of
# stat for all the files.
reply_times() {
  local file key time heard reply_keys=() files=()
  local -A times=()
  for file in "$STATE"/replies/*.txt; do
    [[ -f $file ]] || continue
    key=${file##*/}
    key=${key%.txt}
    valid_key "$key" || continue
    reply_keys+=("$key")
    files+=("$file" "$STATE/replies/$key.heard")
  done
  ((${#reply_keys[@]})) || return 0
  # "<time> <path>" records ended by NUL (a path may hold any other byte); a file that is not
  # there has none, and counts 0.
  while IFS= read -r -d '' time; do
    times[${time#* }]=${time%% *}
  done < <(stat --printf '%.6Y %n\0' -- "${files[@]}" 2>/dev/null)
  for key in "${reply_keys[@]}"; do
    time=${times[$STATE/replies/$key.txt]:-0} heard=${times[$STATE/replies/$key.heard]:-0}
    printf '%s %s %s\n' "${time//[!0-9]/}" "${heard//[!0-9]/}" "$key"
  done
}

latest_reply() {
  local key best="" best_time=0 best_waiting=0 time heard waiting
  while read -r time heard key; do
    # Waiting replies first (not heard since written), then the newest of all.
    waiting=0
    ((time > heard)) && waiting=1
    if ((waiting > best_waiting || (waiting == best_waiting && time > best_time))); then
      best=$key
      best_time=$time
      best_waiting=$waiting
    fi
  done < <(reply_times)
  [[ -n $best ]] && printf '%s' "$best"
}

# reply_name VAR KEY: sets VAR to the name of the reply KEY ("Claude" when it has none).
# lines_of FILE VAR...: sets each VAR to the next line of FILE ("" past its end or when it cannot
# be read; "_" skips a line), as `sed -n Np` would give it, without a process start.
lines_of() {
  local _file=$1 _i _text _lines=()
  shift
  read_regular _text "$_file" && [[ -n $_text ]] && mapfile -t _lines <<<"${_text%$'\n'}"
  for ((_i = 1; _i <= $#; _i++)); do
    [[ ${!_i} == _ ]] || printf -v "${!_i}" '%s' "${_lines[_i - 1]:-}"
  done
}

reply_name() {
  local _name="" _file=$STATE/replies/$2.name
  read_regular _name "$_file" 4096
  while [[ $_name == *$'\n' ]]; do _name=${_name%$'\n'}; done
  # (A name kept before names were made one line is made one now.)
  printable _name "$_name" " "
  printf -v "$1" '%s' "${_name:-Claude}"
}

cmd_read() {
  local key=${1:-}
  if [[ -z $key ]]; then
    key=$(latest_reply) || die "read: there is no reply to read"
  fi
  valid_key "$key" || die "read: not a reply key: $key"
  [[ -f $STATE/replies/$key.txt ]] || die "read: no reply $key"
  local level name
  level_value level
  reply_name name "$key"
  speak text "$STATE/replies/$key.txt" "$level" "$key" "$name"
}

# cut_unread FILE: a text longer than one reading says (SPEAK_LIMIT characters) is cut to it at
# once, at its last white space within, and ends by saying so, as a cut reply does: nothing
# after this works through text that would never be heard, so a long text is heard as soon as a
# short one.
cut_unread() {
  local file=$1 kept
  (($(stat -c %s -- "$file") > SPEAK_LIMIT - 100)) || return 0
  # Characters, not bytes: counted in a UTF-8 locale, in a subshell so the script's stays C.
  kept=$(
    LC_ALL=C.UTF-8
    text=$(head -c $((SPEAK_LIMIT * 4)) -- "$file" | tr -d '\0')
    ((${#text} > SPEAK_LIMIT - 100)) || exit 1
    text=${text:0:SPEAK_LIMIT - 100}
    cut=${text%[[:space:]]*}
    # Never more than half of it for a white space: a text with few of them is cut where it is.
    ((${#cut} * 2 > ${#text})) && text=$cut
    printf '%s' "$text"
  ) || return 0
  printf '%s\n\n%s\n' "$kept" "$CUT_SENTENCE" >"$file"
}

cmd_read_text() {
  local file=$STATE/selection.txt taken
  mark_time hook
  take_input taken selection "$INPUT_LIMIT" "read-text: the text" "it is not read"
  cut_unread "$taken"
  # Only white space and control characters: nothing to say.
  if ! grep -q '[^[:space:][:cntrl:]]' "$taken"; then
    rm -f -- "$taken"
    exit 0
  fi
  if ! mv -fT -- "$taken" "$file" 2>/dev/null; then
    rm -f -- "$taken"
    die_unwritten "read-text: the text could not be kept" "$file" "it is not read"
  fi
  speak selection "$file" full selection Corvane
}

# say_notice TEXT: says a short text of Corvane's own (a notice, a voice sample); the selection
# and what `more` and `again` follow stay as they were.
say_notice() {
  write_text "$STATE/notice.txt" "$1"$'\n' ||
    die_unwritten "the text to say could not be kept" "$STATE/notice.txt" "it is not read"
  speak notice "$STATE/notice.txt" full notice Corvane
}

cmd_more() {
  local source level i next=full
  lines_of "$STATE/lastsrc" source level
  [[ -n $source && -f $source ]] || die "more: nothing was read yet"
  for ((i = 0; i < ${#LEVELS[@]} - 1; i++)); do
    [[ ${LEVELS[i]} == "$level" ]] && next=${LEVELS[i + 1]}
  done
  [[ $level == grind ]] && next=detailed
  local key name
  lines_of "$STATE/.speech/meta" _ _ key name
  valid_key "$key" || key=selection
  speak text "$source" "$next" "$key" "${name:-Claude}"
}

cmd_again() {
  local meta=$STATE/.speech/meta source level key name
  [[ -f $meta ]] || die "again: nothing was read yet"
  lines_of "$meta" source level key name
  valid_key "$key" || key=selection
  # The stream is played again only while it holds that reading (not a notice or selection since).
  if [[ -s $STATE/.speech/complete && -s $STATE/stream.pcm ]] && cmp -s -- "$meta" "$STATE/.speech/stream-of"; then
    speak replay "$source" "$level" "$key" "$name"
  elif [[ -f $source ]]; then
    speak text "$source" "$level" "$key" "$name"
  else
    die "again: the last reading is gone"
  fi
}

cmd_seek() {
  local seconds=${1:-} pos size target
  [[ $seconds =~ ^[+-]?[0-9]{1,6}$ ]] || die "seek takes a whole number of seconds"
  speaker_pid >/dev/null || exit 0
  current_position pos
  size=$(stat -c %s -- "$STATE/stream.pcm" 2>/dev/null || echo 0)
  local step=$((10#${seconds#[+-]} * BYTES_PER_SECOND))
  [[ $seconds == -* ]] && step=$((-step))
  target=$((pos + step))
  ((target < 0)) && target=0
  # Past the end of a whole stream is its end; past what the server has made so far, the player
  # waits there for the audio.
  [[ -s $STATE/.speech/complete ]] && ((target > size)) && target=$size
  target=$((target - target % 2))
  restart_at "$target"
}

# set_playback KEY VALUE LOW HIGH EXAMPLE: stores a playback setting; a reading in progress plays
# on from where the listener is, with the new value.
set_playback() {
  local key=$1 value=$2 low=$3 high=$4 example=$5 word=${1,,}
  is_number "$value" || die "$word takes a number such as $example"
  awk -v v="$value" -v low="$low" -v high="$high" 'BEGIN { exit !(v >= low && v <= high) }' ||
    die "$word must lie between $low and $high"
  config_set "$key" "$value" || exit 1
  local position
  speaker_pid >/dev/null || return 0
  current_position position
  restart_at "$position"
}

# Settings the hotkeys and the settings window change.

toggle_auto() {
  if [[ $(config_get AUTO on) == off ]]; then config_set AUTO on; else config_set AUTO off; fi
}

# The next of the chosen levels (grind mode aside, which leaves them as they are).
cycle_level() {
  local level i next=${LEVELS[0]}
  level=$(config_get MODE summary)
  for ((i = 0; i < ${#LEVELS[@]} - 1; i++)); do
    [[ ${LEVELS[i]} == "$level" ]] && next=${LEVELS[i + 1]}
  done
  config_set MODE "$next"
}

swap_language() {
  local language alternative
  language=$(config_get LANGUAGE en)
  alternative=$(config_get ALT_LANGUAGE de)
  # Both in one write: the swap is made whole or not at all.
  config_set_all LANGUAGE "$alternative" ALT_LANGUAGE "$language"
}

cmd_welcome() {
  case ${1:-} in
    on | off) config_set WELCOME "$1" ;;
    brief | summary | detailed) config_set WELCOME_LEVEL "$1" ;;
    *)
      [[ ${1:-} =~ ^[0-9]{1,12}$ ]] || die "welcome takes on, off, a level word or the seconds away"
      welcome_back "$1"
      ;;
  esac
}

# The user is back after SECONDS away: unless the briefing is off, the user is talking (mic) or
# something is being read, the replies that came meanwhile are read as one catch-up at the
# briefing's level. Nothing waiting: nothing is said.
welcome_back() {
  local level
  ((10#$1 >= 300)) && [[ $(config_get WELCOME on) != off && ! -e $STATE/mic ]] || return 0
  speaker_pid >/dev/null && return 0
  level=$(config_get WELCOME_LEVEL summary)
  is_level "$level" || level=summary
  catch_up "$level" quiet
}

cmd_cloud() {
  [[ ${1:-} =~ ^[a-z][a-z0-9-]{0,30}$ ]] || die "cloud takes a provider such as openrouter or anthropic"
  (($# < 2)) || [[ $2 =~ ^[A-Za-z0-9._:/@+-]{1,200}$ ]] || die "cloud: not a model id: $2"
  local settings=(CLOUD "$1")
  (($# < 2)) || settings+=(CLOUD_MODEL "$2")
  config_set_all "${settings[@]}"
}

# vx VOICE LANGUAGE: the voice for that language, stored under the key of its engine (KK_ for a
# Rivaru voice, CX_ for a cloud voice). Only a voice of the list that speaks the language is taken:
# any other is refused with a message. A voice picked for the spoken language that speaks there now
# introduces itself, so the user hears the pick ("Click a voice to hear it and pick it"); a cloud
# voice only once a key can pay for it.
cmd_vx() {
  local voice=${1:-} language=${2:-} prefix engine name key=""
  [[ $voice =~ ^[A-Za-z0-9._-]{1,64}$ ]] || die "vx takes a voice id and a language code"
  [[ $language =~ ^[a-z]{2,3}$ ]] || die "vx takes a voice id and a language code"
  # (awk reads the whole list: a list cut short would make its writer print "Broken pipe" where
  # SIGPIPE is ignored, as some callers leave it.)
  case $(cmd_voices | awk -F'|' -v voice="$voice" -v language="$language" '$1 == language && $3 == voice && engine == "" { engine = $2 } END { print engine }') in
    rivaru) prefix=KK_ ;;
    cloud) prefix=CX_ ;;
    *) die "vx: $voice is not a voice that speaks $language here (voice.sh voices lists them)" ;;
  esac
  # A pick that was not saved (config_set says why) is not heard either.
  config_set "$prefix${language^^}" "$voice" || exit 1
  [[ $language == "$(config_get LANGUAGE en)" ]] || return 0
  chosen_engine engine
  if [[ $prefix == KK_ ]]; then
    [[ $engine == rivaru ]] || return 0
  else
    [[ $engine == cloud || $language != en ]] || return 0
    read_key openrouter || read_key voicetime || return 0
  fi
  name=${voice##*.}
  name=${name#*_}
  say_notice "$(voice_greeting "$language" "${name^}")"
}

# ---------------------------------------------------------------------------------------------
# Agent hooks: connect and disconnect edit the agents' JSON with jq, keeping every other setting.
# Before each write the file is copied to <state>/backups/; when a file has not changed since
# `connect` wrote it, `disconnect` puts the original back byte for byte.

hook_command() {
  local quoted=${SELF//\'/\'\\\'\'}
  printf "/bin/bash '%s' %s" "$quoted" "$1"
}

# shellcheck disable=SC2016  # a jq program: its $names are jq's
JQ_HOOKS='
  def ours: type == "object" and ((.command // "") | type == "string" and test("voice\\.sh'"'"'? (stop|prompt|alert)-hook"));
  def has_ours_group: type == "object" and (.hooks | type) == "array" and any(.hooks[]; ours);
  def has_ours_event: type == "array" and any(.[]; has_ours_group);
  def strip_event: [.[] | if has_ours_group then (.hooks |= map(select(ours | not))) | select(.hooks | length > 0) else . end];
  def strip:
    if type == "object" and (.hooks | type) == "object" and any(.hooks[]; has_ours_event) then
      .hooks |= reduce to_entries[] as $e ({};
        if ($e.value | has_ours_event) then
          ($e.value | strip_event) as $v | if ($v | length) > 0 then .[$e.key] = $v else . end
        else .[$e.key] = $e.value end)
      | if (.hooks | length) == 0 then del(.hooks) else . end
    else . end;
  def add_hook($event; $command):
    .hooks[$event] = ((.hooks[$event] // []) + [{hooks: [{type: "command", command: $command}]}]);
  def add_hook($event; $matcher; $command):
    .hooks[$event] = ((.hooks[$event] // []) + [{matcher: $matcher, hooks: [{type: "command", command: $command}]}]);
  def has_command($event; $command): any(.hooks[$event][]?.hooks[]?; .command? == $command);
  # Every hook of ours the agent gets: Stop and UserPromptSubmit (typed commands, stale
  # readings); for Claude Code the alerts (Notification, and PreToolUse for the tools that wait
  # for the user).
  def add_ours($agent):
    add_hook("Stop"; $stop) | add_hook("UserPromptSubmit"; $prompt)
    | if $agent == "codex" then .
      else add_hook("Notification"; $alert) | add_hook("PreToolUse"; $tools; $alert) end;
  def has_ours($agent):
    has_command("Stop"; $stop) and has_command("UserPromptSubmit"; $prompt)
    and if $agent == "codex" then true
      else has_command("Notification"; $alert) and has_command("PreToolUse"; $alert) end;
  def placements($event; $word):
    (.hooks[$event] // []) as $groups
    | range(0; $groups | length) as $i
    | ($groups[$i].hooks // []) as $hooks
    | range(0; $hooks | length) as $j
    | select($hooks[$j] | ours)
    | "\($word):\($i):\($j)";
'

agent_file() {
  case $1 in
    claude) printf '%s' "$HOME/.claude/settings.json" ;;
    codex) printf '%s' "$HOME/.codex/hooks.json" ;;
    *) return 1 ;;
  esac
}

backup_before_write() {
  [[ -f $1 ]] && keep_backup "$1" "$STATE/backups/$2"
  return 0
}

# remember_original FILE TAG: kept once per connection, for the byte-for-byte restore. A missing
# file is noted with the path the write will create: FILE, or the target of a link to nothing.
remember_original() {
  local file=$1 tag=$2
  remove_existing "$STATE/backups/$tag.orig" "$STATE/backups/$tag.absent"
  if [[ -f $file ]]; then
    keep_backup "$file" "$STATE/backups/$tag.orig"
  else
    [[ -L $file ]] && file=$(readlink -m -- "$file")
    keep_backup "$1" "$STATE/backups/$tag.absent" "$file"
  fi
}

# keep_backup FILE BACKUP [NOTE]: keeps a copy of the agent's FILE (with NOTE, NOTE itself: the
# note of a file that is missing) as BACKUP in <state>/backups, made when missing. Where it cannot,
# the command ends, saying so: FILE is not written without its backup.
keep_backup() {
  local why
  if (($# > 2)); then
    { mkdir -p -- "$STATE/backups" && printf '%s' "$3" >"$2"; } 2>/dev/null && return 0
  else
    # (-T: a folder at BACKUP's name takes no copy into it.)
    { mkdir -p -- "$STATE/backups" && cp -pT -- "$1" "$2"; } 2>/dev/null && return 0
  fi
  unwritten_why why "$2"
  die "the backup of $1 could not be kept in $STATE/backups ($why): it is left as it is"
}

# remember_written FILE TAG: notes what connect wrote into the agent's FILE (its hash), so that
# disconnect puts the file back byte for byte while it holds just that. A note that cannot be kept
# takes the original with it (disconnect then takes out what Corvane added, as for a file connected
# before) and ends the command, saying so.
remember_written() {
  local sum
  sum=$(sha256sum -- "$1" 2>/dev/null) && write_text "$STATE/backups/$2.sha256" "${sum%% *}"$'\n' && return 0
  forget_original "$2"
  die_unwritten "connect: $1 is written, but what was written could not be noted" "$STATE/backups/$2.sha256" \
    "disconnect will take out what Corvane added instead of putting the file back as it was"
}

# unchanged_since_connect FILE TAG: true when FILE holds what connect last wrote into it.
unchanged_since_connect() {
  [[ -f $STATE/backups/$2.sha256 && -f $1 ]] || return 1
  [[ $(sha256sum -- "$1" | cut -d' ' -f1) == "$(cat -- "$STATE/backups/$2.sha256")" ]]
}

# restore_original FILE TAG: true when the file was put back as it was before `connect`. A file
# that connect created goes again; a link never does (its target does, when connect created that).
restore_original() {
  local file=$1 tag=$2 dir=$STATE/backups created
  unchanged_since_connect "$file" "$tag" || return 1
  # Through a symbolic link: its target is put back.
  [[ -L $file ]] && file=$(readlink -m -- "$file")
  if [[ -f $dir/$tag.orig ]]; then
    cp -p -- "$dir/$tag.orig" "$file.corvane-tmp" && mv -f -- "$file.corvane-tmp" "$file"
  elif [[ -f $dir/$tag.absent ]]; then
    created=$(cat -- "$dir/$tag.absent")
    # Not the file connect created (a link made since, or a note without its path): no restore.
    [[ $file == "${created:-$1}" && ! -L $file ]] || return 1
    rm -f -- "$file"
  else
    return 1
  fi
  rm -f -- "$dir/$tag.orig" "$dir/$tag.absent" "$dir/$tag.sha256"
}

forget_original() {
  remove_existing "$STATE/backups/$1.orig" "$STATE/backups/$1.absent" "$STATE/backups/$1.sha256"
}

# The JSON of an agent's hook file, checked: an object whose "hooks", when present, maps event
# names to lists. A missing file reads as {}.
read_hook_json() {
  local file=$1
  if [[ ! -e $file ]]; then
    printf '{}'
    return
  fi
  jq -e 'if type == "object" and ((.hooks // {}) | type == "object" and all(.[]; type == "array")) then . else error("layout") end' \
    "$file" 2>/dev/null || {
    printf 'voice.sh: %s is not a hook file this script can edit (not a JSON object with a "hooks" map of lists); nothing was changed\n' "$file" >&2
    return 1
  }
}

# hook_file_check numbers FILE | toml FILE NAME [KEY...]: a real reader's word on a hook file, in
# python3 (Debian's has tomllib). "numbers": fails, saying why on standard error, when the JSON in
# FILE holds a number that jq cannot write back as written (jq keeps a number as a double: an
# integer beyond 2^53, a long fraction or an overflow would change). "toml": fails, with the
# parser's reason, when FILE (the text meant for NAME) is not valid TOML; else prints each KEY
# whose table under [hooks.state] says trusted = false, one a line.
hook_file_check() {
  local what=$1 file=$2 name=$2 out=""
  shift 2
  if [[ $what == toml ]]; then
    name=$1
    shift
  fi
  # The system's python3 (Debian's has tomllib) before any other in PATH (a version manager's shim
  # may start slowly or be older); isolated from the user's site and environment.
  local python=/usr/bin/python3
  [[ -x $python ]] || python=$(command -v python3) || out=no-python
  if [[ $out == no-python ]] || ! out=$("$python" -I -S -c "$HOOK_FILE_CHECK_PY" "$what" "$file" "$@" 2>&1); then
    if [[ $out == no-python || $out == no-tomllib || -z $out ]]; then
      printf 'voice.sh: checking %s needs python3 (3.11 or later); nothing was changed\n' "$name" >&2
    else
      printf 'voice.sh: %s %s; nothing was changed\n' "$name" "${out//$'\n'/ }" >&2
    fi
    return 1
  fi
  [[ -z $out ]] || printf '%s\n' "$out"
}

HOOK_FILE_CHECK_PY='
import decimal, json, math, sys
what, path, keys = sys.argv[1], sys.argv[2], sys.argv[3:]
if what == "numbers":
    def number(token):
        value = float(token)
        if not math.isfinite(value) or decimal.Decimal(repr(value)) != decimal.Decimal(token):
            sys.exit("holds the number %s, which cannot be written back exactly (jq, which edits the file, keeps numbers as 64-bit floating point)" % token)
        return value
    with open(path, "rb") as f:
        try:
            json.loads(f.read(), parse_int=number, parse_float=number)
        except ValueError as error:
            sys.exit("is not JSON that this script can edit (%s)" % error)
else:
    try:
        import tomllib
    except ImportError:
        sys.exit("no-tomllib")
    with open(path, "rb") as f:
        text = f.read()
    try:
        document = tomllib.loads(text.decode("utf-8"))
    except (UnicodeDecodeError, tomllib.TOMLDecodeError) as error:
        sys.exit("would not be valid TOML with the trust entries of Corvane (%s)" % error)
    hooks = document.get("hooks")
    state = hooks.get("state") if isinstance(hooks, dict) else None
    for key in keys:
        table = state.get(key) if isinstance(state, dict) else None
        if isinstance(table, dict) and table.get("trusted") is False:
            print(key)
'

# toml_header HOOKS PLACE: the table header of the trust entry of one hook. Its key is a TOML basic
# string: a backslash, a quote and control characters in the path are escaped.
toml_header() {
  local key=$1:$2 escaped="" c i
  key=${key//\\/\\\\}
  key=${key//\"/\\\"}
  if [[ $key == *[[:cntrl:]]* ]]; then
    for ((i = 0; i < ${#key}; i++)); do
      c=${key:i:1}
      [[ $c == [[:cntrl:]] ]] && printf -v c '\\u%04X' "'$c"
      escaped+=$c
    done
    key=$escaped
  fi
  printf '[hooks.state."%s"]' "$key"
}

# hooks_jq AGENT PROGRAM [jq option...]: JQ_HOOKS then PROGRAM, with our hooks' commands as
# $stop, $prompt and $alert, the alerting tools as $tools and the agent as $agent.
hooks_jq() {
  local agent=$1 program=$2
  shift 2
  jq --arg agent "$agent" --arg stop "$(hook_command stop-hook)" --arg prompt "$(hook_command prompt-hook)" \
    --arg alert "$(hook_command alert-hook)" --arg tools "$ALERT_TOOLS" "$@" "$JQ_HOOKS$program"
}

# hook_json_layout FILE: sets JSON_LAYOUT to the jq options that write JSON indented as FILE is
# (as its first indented line: 1 to 7 spaces, or tabs; else jq's 2 spaces), and JSON_END to the
# line end FILE closes with (none when it ends without one), so that an edit changes only the
# lines of the hooks in a file laid out as jq lays out JSON.
hook_json_layout() {
  local line indented=$'^([ \t]+)[^ \t]'
  JSON_LAYOUT=() JSON_END=$'\n'
  [[ -f $1 && -s $1 ]] || return 0
  while IFS= read -r line; do
    [[ $line =~ $indented ]] || continue
    line=${BASH_REMATCH[1]}
    if [[ $line == +($'\t') ]]; then
      JSON_LAYOUT=(--tab)
    elif [[ $line == +(" ") ]] && ((${#line} <= 7)); then
      JSON_LAYOUT=(--indent "${#line}")
    fi
    break
  done <"$1"
  ! unended "$1" || JSON_END=""
}

# shellcheck disable=SC2016  # jq programs: their $names are jq's
cmd_connect() {
  local agent=${1:-} file json edited
  file=$(agent_file "$agent") || die "connect takes claude or codex"
  json=$(read_hook_json "$file") || exit 1
  if hooks_jq "$agent" 'has_ours($agent)' -e <<<"$json" >/dev/null; then
    if [[ $agent == codex ]]; then
      codex_trust_plan "$file" "$json" || exit 1
      codex_trust_write
    fi
    return 0
  fi
  # jq writes back every number of the file: one it cannot keep as written makes it refuse.
  [[ ! -e $file ]] || hook_file_check numbers "$file" || exit 1
  hook_json_layout "$file"
  edited=$(hooks_jq "$agent" 'strip | add_ours($agent)' "${JSON_LAYOUT[@]}" <<<"$json") || die "connect: could not edit $file"
  # config.toml is checked before either file is written: a refusal leaves both as they were.
  if [[ $agent == codex ]]; then
    codex_trust_plan "$file" "$edited" || exit 1
  fi
  mkdir -p -- "${file%/*}"
  # The file as it was before the first connect, for the byte-for-byte restore; a file that holds
  # hooks of ours already (connected from elsewhere) is no such original.
  local original=1
  if [[ ! -f $STATE/backups/$agent.sha256 ]]; then
    if hooks_jq "$agent" '(.hooks // {}) | any(.[]; has_ours_event)' -e <<<"$json" >/dev/null; then
      original=0
    else
      remember_original "$file" "$agent"
    fi
  fi
  backup_before_write "$file" "$agent"
  # Codex's trust entries first: a note of them that cannot be kept leaves both files as they were.
  [[ $agent == codex ]] && codex_trust_write
  printf '%s%s' "$edited" "$JSON_END" | write_agent_file "$file" || die "connect: could not write $file"
  ((original)) && remember_written "$file" "$agent"
  return 0
}

# The one line a terminal user sees after `connect`.
connected_note() {
  local file
  file=$(agent_file "$1")
  case $1 in
    claude) printf 'Connected Claude Code: its replies are read aloud (Stop, UserPromptSubmit and alert hooks in %s).\n' "$file" ;;
    codex)
      if [[ -n ${codex_untrusted:-} ]]; then
        printf 'Connected Codex, not yet trusted: %s says trusted = false for its Stop or UserPromptSubmit hook in %s, so Codex will not run them until you approve them in Codex with /hooks.\n' \
          "$HOME/.codex/config.toml" "$file"
      else
        printf 'Connected Codex: its replies are read aloud (Stop and UserPromptSubmit hooks in %s, trusted in %s).\n' \
          "$file" "$HOME/.codex/config.toml"
      fi
      ;;
  esac
}

# Sets `disconnected` to 1 when the agent's file held hooks of ours (now taken out), else 0.
cmd_disconnect() {
  local agent=${1:-} file json edited
  disconnected=0
  file=$(agent_file "$agent") || die "disconnect takes claude or codex"
  if [[ $agent == codex ]]; then
    # A hooks file that cannot be edited keeps its trust entries too.
    if [[ -f $file ]] && ! unchanged_since_connect "$file" codex; then
      read_hook_json "$file" >/dev/null && hook_file_check numbers "$file" || exit 1
    fi
    codex_trust_remove "$file"
  fi
  [[ -f $file ]] || return 0
  if restore_original "$file" "$agent"; then
    disconnected=1
    return 0
  fi
  json=$(read_hook_json "$file") || exit 1
  jq -e "$JQ_HOOKS"'(.hooks // {}) | any(.[]; has_ours_event)' <<<"$json" >/dev/null || {
    forget_original "$agent"
    return 0
  }
  hook_file_check numbers "$file" || exit 1
  hook_json_layout "$file"
  edited=$(jq "${JSON_LAYOUT[@]}" "$JQ_HOOKS"'strip' <<<"$json") || die "disconnect: could not edit $file"
  backup_before_write "$file" "$agent"
  printf '%s%s' "$edited" "$JSON_END" | write_agent_file "$file" || die "disconnect: could not write $file"
  forget_original "$agent"
  disconnected=1
}

# The one line a terminal user sees after `disconnect`.
disconnected_note() {
  local file
  file=$(agent_file "$1")
  case $1:$disconnected in
    claude:1) printf 'Disconnected Claude Code: its replies are no longer read aloud (hooks taken out of %s).\n' "$file" ;;
    codex:1) printf 'Disconnected Codex: its replies are no longer read aloud (hooks taken out of %s, trust entries out of %s).\n' \
      "$file" "$HOME/.codex/config.toml" ;;
    claude:0) printf 'Claude Code was not connected: no hook of Corvane in %s.\n' "$file" ;;
    codex:0) printf 'Codex was not connected: no hook of Corvane in %s.\n' "$file" ;;
  esac
}

# After the script has moved (a new build folder, an installed copy), connected agents' hooks are
# pointed at this copy; agents that are not connected stay so.
# shellcheck disable=SC2016  # a jq program: its $names are jq's
cmd_relink() {
  local agent file
  for agent in claude codex; do
    file=$(agent_file "$agent")
    [[ -f $file ]] || continue
    grep -q -e "voice.sh stop-hook" -e "voice.sh' stop-hook" -- "$file" || continue
    # Pointed here with every hook of this version already: nothing to do.
    hooks_jq "$agent" 'has_ours($agent)' -e <"$file" >/dev/null 2>&1 && continue
    cmd_connect "$agent"
  done
  return 0
}

# uninstall: a reading that could not be stopped or a server that could not be let go (each is
# said) keeps no agent connected; the status says whether all was done.
cmd_uninstall() {
  local failed=0
  stop_speaking || failed=1
  cmd_warm off || failed=1
  # Each agent in a subshell of its own: one that cannot be disconnected (it says why) ends only
  # its own part, and the other and the server are let go all the same.
  local left=()
  (cmd_disconnect claude) || left+=("Claude Code")
  (cmd_disconnect codex) || left+=("Codex")
  local pid
  read_regular pid "$STATE/.server" 64 && server_process "$pid" && kill -TERM "$pid" 2>/dev/null
  if ((${#left[@]})); then
    local what=${left[0]} are=is
    ((${#left[@]} == 1)) || what+=" and ${left[1]}" are=are
    complain "uninstall: $what $are still connected"
    failed=1
  fi
  return "$failed"
}

# Codex asks before it runs a hook it has not seen; the trust entries in config.toml say yes.
# codex_trust_plan HOOKS JSON: the trust entries for the hooks of ours in JSON (the text HOOKS will
# hold) that config.toml lacks, appended to its text in <state>/backups/codex-config.new
# (`codex_trust_headers` lists them; none: nothing to write), checked with a TOML parser; fails,
# saying why, when the result would not parse. Sets `codex_untrusted` to the entries that
# config.toml holds already with trusted = false (left as the user or Codex set them).
# shellcheck disable=SC2016  # a jq program: its $names are jq's
codex_trust_plan() {
  local hooks=$1 json=$2 config=$HOME/.codex/config.toml placements place header text="" trust_keys=()
  local new=$STATE/backups/codex-config.new
  codex_trust_headers="" codex_untrusted=""
  placements=$(jq -r "$JQ_HOOKS"'placements("UserPromptSubmit"; "user_prompt_submit"), placements("Stop"; "stop")' <<<"$json") || return 1
  [[ -f $config ]] && text=$(cat -- "$config")
  local additions=""
  while IFS= read -r place; do
    [[ -n $place ]] || continue
    trust_keys+=("$hooks:$place")
    header=$(toml_header "$hooks" "$place")
    [[ $text == *"$header"* ]] && continue
    additions+=$'\n'"$header"$'\n'"trusted = true"$'\n'
    codex_trust_headers+=$header$'\n'
  done <<<"$placements"
  mkdir -p -- "$STATE/backups" 2>/dev/null
  {
    [[ -f $config ]] && cat -- "$config"
    # A file that ends without a line end keeps that layout: its last line is ended, and the
    # entries' last line is not, so that taking them out again gives the file as it was.
    if [[ -n $additions ]] && unended "$config"; then
      printf '\n%s' "${additions%$'\n'}"
    else
      printf '%s' "$additions"
    fi
  } 2>/dev/null >"$new" || die "connect: could not write $new"
  codex_untrusted=$(hook_file_check toml "$new" "$config" "${trust_keys[@]}") || {
    rm -f -- "$new"
    return 1
  }
  [[ -n $additions ]] || rm -f -- "$new"
  return 0
}

# codex_trust_write: puts the text codex_trust_plan made in place of config.toml, noting which
# entries it added, so that disconnect takes out those and no others. The note is written first,
# whole: one that cannot be leaves config.toml as it was (a note of entries the file then lacks
# only names tables that disconnect does not find).
codex_trust_write() {
  local config=$HOME/.codex/config.toml new=$STATE/backups/codex-config.new added=$STATE/backups/codex-config.added
  local noted=""
  [[ -n $codex_trust_headers && -f $new ]] || return 0
  if [[ ! -f $STATE/backups/codex-config.sha256 ]]; then
    remember_original "$config" codex-config
  fi
  backup_before_write "$config" codex-config
  if [[ -f $added ]] && ! noted=$(cat -- "$added" 2>/dev/null); then
    rm -f -- "$new"
    die "connect: $added could not be read: $config is left as it is"
  fi
  if ! write_text "$added" "${noted:+$noted$'\n'}$codex_trust_headers"; then
    rm -f -- "$new"
    die_unwritten "connect: the trust entries to be added could not be noted" "$added" "$config is left as it is"
  fi
  write_agent_file "$config" <"$new" || die "connect: could not write $config"
  rm -f -- "$new"
  remember_written "$config" codex-config
}

codex_trust_remove() {
  local hooks=$1 config=$HOME/.codex/config.toml added=$STATE/backups/codex-config.added headers=""
  [[ -f $config ]] || return 0
  if restore_original "$config" codex-config; then
    rm -f -- "$added"
    return 0
  fi
  # Our tables: the trust headers connect added, else (a connection noted before it kept them)
  # those for this hooks file whose hook runs voice.sh; each up to the next table.
  if [[ -f $added ]]; then
    headers=$(cat -- "$added")
  else
    local place
    while IFS= read -r place; do
      [[ -n $place ]] && headers+=$(toml_header "$hooks" "$place")$'\n'
    done < <(jq -r "$JQ_HOOKS"'placements("UserPromptSubmit"; "user_prompt_submit"), placements("Stop"; "stop")' "$hooks" 2>/dev/null)
  fi
  rm -f -- "$added"
  [[ -n $headers ]] || return 0
  backup_before_write "$config" codex-config
  local ended=1
  unended "$config" && ended=0
  HEADERS=$headers awk -v ended="$ended" '
    BEGIN {
      n = split(ENVIRON["HEADERS"], list, "\n")
      for (i = 1; i <= n; i++) if (list[i] != "") ours[list[i]] = 1
    }
    /^[ \t]*\[/ {
      skipping = ($0 in ours)
      # connect put a blank line before each of its tables
      if (skipping && count > 0 && lines[count] == "") count--
      if (skipping) next
    }
    # The keys of our table go with it; a comment, a blank line or anything else ends it.
    skipping && /^[ \t]*[A-Za-z0-9_"-][^=#]*=/ { next }
    { skipping = 0; lines[++count] = $0 }
    # The last line ends as the file did (connect leaves a file that had no line end without one).
    END { for (i = 1; i <= count; i++) printf "%s%s", lines[i], (i < count || ended ? "\n" : "") }
  ' "$config" | write_agent_file "$config"
  forget_original codex-config
}

# ---------------------------------------------------------------------------------------------
# The app's other commands: presets, the speech server kept loaded, provider keys, spending,
# voices, feedback, downloads, the focused tab and jumping to a reply's tab, catching up.
#
# VOICE_FIXTURES (a folder) is a test mode: `voices` prints its voices.txt when it exists, and
# `feedback` appends what it was given to feedback.jsonl and prints feedback-answer ("sent" when
# that file is missing) instead of sending anything.

FEEDBACK_LIMIT=$((256 * 1024))

# The presets the settings window offers; each sets the engine and the summary writer together.
cmd_preset() {
  case ${1:-} in
    mac) config_set_all ENGINE rivaru MODEL apple ;;
    fast) config_set_all ENGINE cloud MODEL cloud CLOUD openrouter CLOUD_MODEL google/gemini-2.5-flash-lite ;;
    best) config_set_all ENGINE cloud MODEL cloud CLOUD openrouter CLOUD_MODEL anthropic/claude-haiku-4.5 ;;
    *) die "preset takes mac, fast or best" ;;
  esac
}

# The systemd user unit that keeps the speech server loaded; its presence is what the app shows.
server_unit() {
  local config_home=${XDG_CONFIG_HOME:-}
  [[ $config_home == /* ]] || config_home=${HOME:-/tmp}/.config
  printf '%s' "$config_home/systemd/user/com.morvessa.corvane.tts.service"
}

# systemd_word WORD [assignment]: a path as one word of a systemd command line: quoted, with \, ",
# $ and % escaped; with "assignment", a NAME=VALUE word of an Environment= line, where $ means
# nothing and stays as it is.
systemd_word() {
  local word=$1
  word=${word//\\/\\\\}
  word=${word//\"/\\\"}
  [[ ${2:-} == assignment ]] || word=${word//\$/\$\$}
  word=${word//%/%%}
  printf '"%s"' "$word"
}

# systemctl --user, when a user manager runs and VOICE_SYSTEMD is not "off"; a failure is logged,
# with systemctl's own words, and returned.
user_systemctl() {
  [[ ${VOICE_SYSTEMD:-} != off ]] || return 0
  [[ -n ${XDG_RUNTIME_DIR:-} && -S $XDG_RUNTIME_DIR/systemd/private ]] || return 0
  logged systemctl --user "$@" && return 0
  log "systemctl --user $* failed"
  return 1
}

cmd_warm() {
  local unit
  unit=$(server_unit)
  case ${1:-} in
    on)
      # A unit there before (warm on already) is put back as it was should the manager fail.
      local before="" had=0
      [[ -f $unit ]] && read_regular before "$unit" && had=1
      mkdir -p -- "${unit%/*}" || die "warm: cannot create ${unit%/*}"
      write_atomically "$unit" <<EOF || die "warm: cannot write $unit"
[Unit]
Description=Corvane speech server (kept loaded)

[Service]
Environment=OMP_WAIT_POLICY=passive
Environment=$(systemd_word "XDG_DATA_HOME=$data_home" assignment)
ExecStart=$(systemd_word "$RIVARU") $(systemd_word "$MODELS") $PORT
Restart=always
RestartSec=2

[Install]
WantedBy=default.target
EOF
      user_systemctl daemon-reload
      if ! user_systemctl enable --now "${unit##*/}"; then
        # The unit's presence is what the app shows as kept loaded: a unit the manager did not take
        # goes again (one there before stays as it was), and the manager is told.
        if ((had)); then
          write_atomically "$unit" "$before"
        else
          rm -f -- "$unit" 2>/dev/null
        fi
        user_systemctl daemon-reload
        die "warm: systemctl --user enable --now ${unit##*/} failed (its words are in $LOG): the speech server is not kept loaded"
      fi
      ;;
    off)
      # The unit goes, and systemd is told, whatever became of the server; a failure is said after.
      local failure=""
      [[ -e $unit ]] && ! user_systemctl disable --now "${unit##*/}" &&
        failure="warm: systemctl --user disable --now ${unit##*/} failed (its words are in $LOG): the speech server may still be kept loaded"
      if [[ -e $unit || -L $unit ]] && ! rm -f -- "$unit" 2>/dev/null; then
        failure="warm: $unit could not be removed: it is left as it is"
      fi
      user_systemctl daemon-reload
      [[ -z $failure ]] || complain "$failure"
      ;;
    *) die "warm takes on or off" ;;
  esac
}

# apikey PROVIDER: the key on standard input, kept only by the owner (mode 0600); an empty input
# removes the key. A stored OpenRouter key is answered with where it is kept and what it is used
# for: the cloud voice, and the writer's requests, which send the reply itself to OpenRouter.
cmd_apikey() {
  local provider=${1:-} file key tmp="" problem=""
  [[ $provider =~ ^[a-z][a-z0-9-]{0,30}$ ]] || die "apikey takes a provider such as openrouter or anthropic"
  file=$STATE/$provider.key
  key=$(head -c $((KEY_LIMIT + 1)))
  ((${#key} <= KEY_LIMIT)) || die "apikey: the key is longer than $KEY_LIMIT characters"
  key=${key#"${key%%[![:space:]]*}"}
  key=${key%"${key##*[![:space:]]}"}
  # Another key for the cloud voice: a refusal of the one before, or any failure of the cloud voice
  # the panel shows, no longer holds.
  if [[ $provider == openrouter || $provider == voicetime ]]; then
    remove_existing "$REFUSED_FILE"
    { IFS= read -r problem <"$STATE/voice.problem"; } 2>/dev/null
    [[ $problem == *"cloud voice"* ]] && remove_existing "$STATE/voice.problem"
  fi
  if [[ -z $key ]]; then
    # (rm takes no folder: one at the key's name stays, and that is said.)
    if [[ -e $file || -L $file ]] && ! rm -f -- "$file" 2>/dev/null; then
      die "apikey: $file could not be removed: it is left as it is"
    fi
    return 0
  fi
  [[ $key != *[[:space:]]* ]] || die "apikey: a key has no spaces or line breaks"
  [[ $key != *[[:cntrl:]]* ]] || die "apikey: a key has no control characters"
  if ! tmp=$(umask 077 && mktemp "$STATE/.key.XXXXXX" 2>/dev/null) ||
    ! { chmod 600 -- "$tmp" && printf '%s' "$key" >"$tmp" && mv -fT -- "$tmp" "$file"; } 2>/dev/null; then
    [[ -z $tmp ]] || rm -f -- "$tmp"
    die_unwritten "apikey: the key could not be kept" "$file" "it is not stored"
  fi
  [[ $provider == openrouter ]] || return 0
  printf '%s\n' "The OpenRouter key is kept in $file (readable by you only)." \
    "The cloud voice speaks with it. The writer sends every reply to OpenRouter's chat endpoint with it too" \
    "whenever it writes through OpenRouter: the default writer while the local summariser (sumwren) is not" \
    "ready, \`model cloud\` always, \`model auto\` on battery. (An Ollama model, \`model <id>\`, or the" \
    "\`full\` level sends no reply to a writer in the cloud.)"
}

# Spending of the user's own OpenRouter key, as usage.json (numbers only; an unlimited key has no
# "limit"). Without a key the file goes, so no stale figures are shown.
cmd_usage() {
  local url=${CORVANE_OPENROUTER_KEY_URL:-https://openrouter.ai/api/v1/key} answer key
  if ! read_key openrouter; then
    rm -f -- "$STATE/usage.json"
    return 0
  fi
  # The figures are left as they were where the service cannot be asked, refuses (curl's words
  # go to the log) or answers with what is no JSON; the command fails, saying so. Figures that
  # cannot be kept fail it too (write_atomically says why).
  answer=$(logged --errors curl_secret "Authorization: Bearer $key" "$url" -f -m 10 --proto =https,file) ||
    complain "usage: the key's spending could not be read: $url could not be reached or refused the key (curl's words are in $LOG)" ||
    return
  local spending
  spending=$(jq -e '(.data // .) | {usage_daily, usage_monthly, limit, limit_remaining}
    | with_entries(select(.value | type == "number"))' <<<"$answer" 2>/dev/null) ||
    complain "usage: the key's spending could not be read: the answer of $url was not understood" || return
  write_atomically "$STATE/usage.json" "$spending"$'\n'
}

# What "Include app details" adds to a message: the system, the settings that shape speech, and
# which programs are there. No key, reply or path of the user's.
feedback_details() {
  local kernel arch program present=() writer="" writer_model="" used
  kernel=$(uname -r)
  arch=$(uname -m)
  for program in "$RIVARU" "$PURLSOUND" "$SUMWREN" "$BRIMLIGHT"; do
    [[ -x $program ]] && present+=("${program##*/}")
  done
  # The writer a reading would use now, as the speaker chooses it.
  choose_writer
  case $writer in
    sumwren) used="on-device (sumwren)" ;;
    ollama) used="Ollama ($writer_model)" ;;
    *) used="cloud ($writer, $writer_model)" ;;
  esac
  printf 'Corvane on Linux %s (%s)\n' "$kernel" "$arch"
  # The voice that reads, not the one chosen: a chosen voice that cannot read falls back.
  local engine
  reading_engine engine
  printf 'Engine: %s · Writer: %s · Level: %s · Language: %s\n' "$engine" \
    "$used" "$(level_setting)" "$(config_get LANGUAGE en)"
  printf 'Programs: %s\n' "${present[*]:-none}"
  # Installed means what a reading needs: the voice's files, not the set-up's marker.
  printf 'Rivaru voice: %s\n' "$(voice_missing && echo not installed || echo installed)"
}

# feedback KIND EMAIL on|off, the message on standard input; prints "sent" once it was delivered
# to CORVANE_FEEDBACK_URL. Otherwise the message is kept in <state>/feedback/ and the answer says
# so: "kept in <folder>" without that address, "not sent: kept in <folder>" when it did not take it.
cmd_feedback() {
  if [[ ${1:-} == details && $# == 1 ]]; then
    feedback_details
    return 0
  fi
  local kind=${1:-} email=${2:-} details=${3:-} message payload
  [[ $kind == bug || $kind == idea || $kind == other ]] || die "feedback takes bug, idea or other"
  [[ $details == on || $details == off ]] || die "feedback takes on or off for the app details"
  if ((${#email} > 254)) || [[ $email == *[[:cntrl:]]* ]]; then die "feedback: not an e-mail address"; fi
  take_input message feedback "$FEEDBACK_LIMIT" "feedback: the message" "it is not sent"
  payload=$(jq -n -c --arg kind "$kind" --arg email "$email" --rawfile message "$message" \
    --arg details "$([[ $details == on ]] && feedback_details)" \
    '{kind: $kind, email: $email, message: $message} + (if $details == "" then {} else {details: $details} end)')
  if [[ -n ${VOICE_FIXTURES:-} ]]; then
    printf '%s\n' "$payload" >>"$VOICE_FIXTURES/feedback.jsonl"
    rm -f -- "$message"
    if [[ -f $VOICE_FIXTURES/feedback-answer ]]; then cat -- "$VOICE_FIXTURES/feedback-answer"; else echo sent; fi
    return 0
  fi
  if [[ -n ${CORVANE_FEEDBACK_URL:-} ]] &&
    logged --errors curl -sS -f -m 20 --proto =https,http -H 'Content-Type: application/json' --data-binary @- \
      -- "$CORVANE_FEEDBACK_URL" <<<"$payload" >/dev/null; then
    rm -f -- "$message"
    echo sent
    return 0
  fi
  rm -f -- "$message"
  local kept
  kept=$STATE/feedback/$(date +%Y%m%d-%H%M%S).$$.json
  mkdir -p -- "$STATE/feedback" 2>/dev/null
  if ! printf '%s\n' "$payload" 2>/dev/null >"$kept"; then
    rm -f -- "$kept"
    die_unwritten "feedback: the message could not be kept" "$kept" "it is not sent"
  fi
  # Without an address to send to ("kept") or with one that did not take it ("not sent", a
  # failure: the status says so too).
  if [[ -n ${CORVANE_FEEDBACK_URL:-} ]]; then
    echo "not sent: kept in $STATE/feedback"
    return 1
  fi
  echo "kept in $STATE/feedback"
}

# install-rivaru: sets up the Rivaru voice in the background; install.log tells how it goes, and
# before a "failed" line why. A voice already in the model folder (an exported one put in place)
# is taken as it is; a pinned model set is downloaded; otherwise the demo voice is made where the
# programs were built. No voice is published for download on this platform.
cmd_install_rivaru() {
  printf 'Starting…\n' 2>/dev/null >>"$STATE/install.log" ||
    die_unwritten "install-rivaru: the set-up's progress could not be written" "$STATE/install.log" "the voice is not set up"
  logged setsid -f bash "$SELF" __install-rivaru </dev/null
}

install_rivaru_main() {
  if ! { exec 9<>"$STATE/.install.lock"; } 2>/dev/null; then
    local why
    unkept_why why "$STATE/.install.lock"
    install_said "The set-up's lock $STATE/.install.lock could not be opened: it $why" failed
    exit 1
  fi
  if ! flock -n 9; then
    log "install-rivaru: a download is already running"
    exit 0
  fi
  if [[ ! -x $RIVARU ]]; then
    install_said "The speech server is missing: $RIVARU" failed
    exit 1
  fi
  mkdir -p -- "$MODELS"
  local out why
  if [[ -z ${VOCASTRAND_RIVARU_V3_PINS:-} ]] && ! voice_missing; then
    install_done
    return
  fi
  if [[ -z ${VOCASTRAND_RIVARU_V3_PINS:-} && ! -x $BIN/make-demo-voice ]]; then
    why="no voice is published for download here: put an exported Rivaru voice folder in $MODELS, or choose the cloud voice"
    log "install-rivaru: $why"
    install_said "$why" failed
    return 1
  fi
  out=$(mktemp "$STATE/.install.XXXXXX")
  if [[ -n ${VOCASTRAND_RIVARU_V3_PINS:-} ]]; then
    install_said 'Downloading the Rivaru voice…'
    OMP_WAIT_POLICY=passive "$RIVARU" "$MODELS" --download </dev/null >"$out" 2>&1
  else
    install_said 'Making the demo voice…'
    "$BIN/make-demo-voice" "$MODELS" </dev/null >"$out" 2>&1 && : >"$MODELS/.corvane-demo-voice"
  fi
  local status=$?
  logged cat -- "$out"
  if ((status == 0)); then
    install_done
  else
    # The program's last words say why (the server's start with "rivaru: ").
    why=$(grep -v '^[[:space:]]*$' -- "$out" | tail -n 1)
    why=${why#rivaru: }
    why="the set-up failed: ${why:-no reason given (exit status $status)}"
    log "install-rivaru: $why"
    install_said "${why:0:300}" failed
    status=1
  fi
  rm -f -- "$out"
  return "$status"
}

# install_done: the voice is in place: rivaru.ok marks it so for the app, and install.log says
# "done". A mark that cannot be made (something but a file at its name, a model folder that cannot
# be written) fails the set-up, and install.log and the log say why.
install_done() {
  local why
  if { : >"$MODELS/rivaru.ok"; } 2>/dev/null; then
    install_said 'done'
    return
  fi
  unkept_why why "$MODELS/rivaru.ok"
  why="the set-up failed: $MODELS/rivaru.ok $why"
  log "install-rivaru: $why"
  install_said "$why" failed
  return 1
}

# install_said LINE...: appends the lines to install.log, whose last "…", "done" or "failed" line
# the app shows while and after the voice is set up. An end ("done", "failed", with what comes
# before it) that cannot be appended (a full disk: the log's last block is full) takes the place
# of what the log held, written in place: the emptied file's room holds it, so the app does not
# show the set-up's progress for ever. A progress line that cannot be written is lost (the log says
# so); the set-up goes on.
install_said() {
  local file=$STATE/install.log
  printf '%s\n' "$@" 2>/dev/null >>"$file" && return 0
  if [[ ${!#} == 'done' || ${!#} == failed ]] && { printf '%s\n' "$@" >"$file"; } 2>/dev/null; then
    log "install-rivaru: $file was full: it now holds only the set-up's end"
    return 0
  fi
  local why
  unkept_why why "$file"
  log "install-rivaru: $file $why: '${!#}' is not in it"
  return 1
}

# The larger local voice has no build for this system; Rivaru is the local voice here. The
# set-up fails, saying why on its output and in install.log where that can be written.
cmd_install_voice() {
  local why='The larger local voice is not available on this computer; Rivaru is the local voice here.'
  printf '%s\n' "$why"
  logged --into "$STATE/install.log" printf '%s\nfailed\n' "$why"
  return 1
}

# The reply key of a terminal device number (tty_nr of /proc/PID/stat), as agent_tty names it.
tty_key() {
  local tty=$1 major minor
  ((tty != 0)) || return 1
  major=$(((tty >> 8) & 0xfff))
  minor=$(((tty & 0xff) | ((tty >> 12) & 0xfff00)))
  ((major >= 136 && major <= 143)) || return 1
  printf 'pts-%d' $(((major - 136) * 256 + minor))
}

# The process of the window with the keyboard focus (the active window when a window manager
# says which), from _NET_WM_PID; fails without a display.
focused_window_pid() {
  local window pid
  [[ -n ${DISPLAY:-} ]] && command -v xdotool >/dev/null || return 1
  window=$(xdotool getactivewindow 2>/dev/null) || window=$(xdotool getwindowfocus 2>/dev/null) || return 1
  pid=$(xdotool getwindowpid "$window" 2>/dev/null) || return 1
  [[ $pid =~ ^[0-9]+$ ]] && printf '%s' "$pid"
}

# Reply keys of the terminals below a process (a terminal window's shells and agents).
keys_below() {
  local root=$1 stat line fields pid parent key
  local -A parent_of=() tty_of=()
  for stat in /proc/[0-9]*/stat; do
    read -r line 2>/dev/null <"$stat" || continue
    pid=${line%% *}
    read -r -a fields <<<"${line##*) }"
    parent_of[$pid]=${fields[1]}
    tty_of[$pid]=${fields[4]}
  done
  local -A seen=()
  for pid in "${!tty_of[@]}"; do
    key=$(tty_key "${tty_of[$pid]}") || continue
    [[ -n ${seen[$key]:-} ]] && continue
    parent=$pid
    while [[ -n $parent && $parent != 0 && $parent != 1 ]]; do
      if [[ $parent == "$root" ]]; then
        seen[$key]=1
        printf '%s\n' "$key"
        break
      fi
      parent=${parent_of[$parent]:-}
    done
  done
}

# focused: the key of the newest reply of the focused terminal window, or nothing.
cmd_focused() {
  local pid key best="" best_time=0 time
  pid=$(focused_window_pid) || return 0
  while IFS= read -r key; do
    [[ -f $STATE/replies/$key.txt ]] || continue
    time=$(stat -c %Y -- "$STATE/replies/$key.txt")
    if ((time > best_time)); then
      best=$key
      best_time=$time
    fi
  done < <(keys_below "$pid")
  [[ -n $best ]] && printf '%s\n' "$best"
  return 0
}

# The X window of a reply's terminal: the nearest ancestor of a process on its tty that owns one.
reply_window() {
  local key=$1 n stat line fields pid parent window
  [[ $key =~ ^pts-([0-9]+)$ ]] || return 1
  n=${BASH_REMATCH[1]}
  local want=$(((136 + n / 256) << 8 | (n % 256)))
  for stat in /proc/[0-9]*/stat; do
    read -r line 2>/dev/null <"$stat" || continue
    read -r -a fields <<<"${line##*) }"
    [[ ${fields[4]} == "$want" ]] || continue
    pid=${line%% *}
    while [[ -n $pid && $pid != 0 && $pid != 1 ]]; do
      window=$(xdotool search --pid "$pid" 2>/dev/null | head -n 1)
      if [[ -n $window ]]; then
        printf '%s' "$window"
        return 0
      fi
      read -r line 2>/dev/null <"/proc/$pid/stat" || break
      read -r -a fields <<<"${line##*) }"
      pid=${fields[1]}
    done
  done
  return 1
}

# jump [KEY]: brings the terminal window of the reply (the one speaking, else the last read) to
# the front.
cmd_jump() {
  local key=${1:-} window
  if [[ -z $key ]]; then
    read_regular key "$STATE/speaking" 4096
    key=${key//[[:space:]]/}
    [[ -n $key ]] || lines_of "$STATE/.speech/meta" _ _ key
  fi
  valid_key "$key" || die "jump: no reply to jump to"
  if [[ -z ${DISPLAY:-} ]] || ! command -v xdotool >/dev/null; then die "jump: no display"; fi
  window=$(reply_window "$key") || die "jump: no window holds the terminal of $key"
  xdotool windowactivate "$window" 2>/dev/null || xdotool windowfocus "$window" 2>/dev/null ||
    die "jump: the window of $key could not be raised"
}

# catchup: what came while the user was away, every waiting reply (not heard, under 12 hours old)
# from the oldest, read as one text (as many as one reading reads whole); those replies count as
# heard from now on.
cmd_catchup() {
  catch_up "$(level_setting)"
}

# catch_up LEVEL [quiet]: the waiting replies read as one text at LEVEL (they count as heard once
# the catch-up was heard, catchup.keys lists them); with nothing waiting, says so unless "quiet".
catch_up() {
  local level=$1 quiet=${2:-} key now time heard list=() out
  now=$(date +%s%6N)
  while read -r time heard key; do
    ((time > heard && now - time < 43200 * 10 ** 6)) && list+=("$time $key")
  done < <(reply_times)
  ((${#list[@]})) || nothing_new "$quiet"
  # Its text, its keys (marked heard once it was heard) and the moment its texts are taken are
  # kept whole, or the catch-up is not read: a catch-up.txt left from before would be read, and
  # marked heard, in its place.
  out=$(mktemp "$STATE/.catchup.XXXXXX" 2>/dev/null) || catchup_unkept "$STATE/.catchup"
  # The moment the replies' texts are taken (see mark_heard).
  remove_odd "$STATE/catchup.taken"
  { : >"$STATE/catchup.taken"; } 2>/dev/null || catchup_unkept "$STATE/catchup.taken" "$out"
  # The text grows by one reply at a time; ends[i] is its size once reply i is in. A reply gone
  # meanwhile is left out; one that cannot be written whole (the disk is full) ends the catch-up.
  local entry keys=() ends=() name size count fits lo hi mid
  while IFS= read -r entry; do
    key=${entry#* }
    [[ -f $STATE/replies/$key.txt ]] || continue
    reply_name name "$key"
    {
      printf 'From %s.\n\n' "$name" && cat -- "$STATE/replies/$key.txt" && printf '\n\n'
    } 2>/dev/null >>"$out" || catchup_unkept "$STATE/catchup.txt" "$out"
    size=$(stat -c %s -- "$out") || catchup_unkept "$STATE/catchup.txt" "$out"
    keys+=("$key") ends+=("$size")
  done < <(printf '%s\n' "${list[@]}" | sort -n)
  if ((${#keys[@]} == 0)); then
    rm -f -- "$out"
    nothing_new "$quiet"
  fi
  # Only replies that one reading reads to their end are in it (the first always): a reply past
  # the point where a reading is cut (SPEAK_LIMIT) would count as heard unread. The rest wait for
  # the next catch-up. The longest run of whole replies that the captions keep uncut is found in
  # a few runs of the caption program.
  count=${#keys[@]}
  if ! catchup_fits "$out" "${ends[count - 1]}"; then
    lo=1 hi=$((count - 1))
    while ((lo < hi)); do
      mid=$(((lo + hi + 1) / 2))
      if catchup_fits "$out" "${ends[mid - 1]}"; then lo=$mid; else hi=$((mid - 1)); fi
    done
    count=$lo
    truncate -s "${ends[count - 1]}" -- "$out" 2>/dev/null || catchup_unkept "$STATE/catchup.txt" "$out"
    log "catchup: $count of ${#keys[@]} waiting replies fit in one reading; the rest wait"
  fi
  printf -v fits '%s\n' "${keys[@]:0:count}"
  write_text "$STATE/catchup.keys" "$fits" || catchup_unkept "$STATE/catchup.keys" "$out"
  mv -fT -- "$out" "$STATE/catchup.txt" 2>/dev/null || catchup_unkept "$STATE/catchup.txt" "$out"
  speak text "$STATE/catchup.txt" "$level" catchup "Catch up"
}

# nothing_new [quiet]: ends the catch-up that found nothing waiting, saying so unless "quiet".
nothing_new() {
  [[ -n ${1:-} ]] || say_notice "Nothing new came in while you were away."
  exit
}

# catchup_fits FILE SIZE: whether the first SIZE bytes of FILE read whole in one reading: the
# caption lines made of them are not cut (SPEAK_LIMIT), which the awk program says by ending them
# with its cut sentence, here a word no text is read as.
catchup_fits() {
  local last
  last=$(head -c "$2" -- "$1" | awk -v limit="$SPEAK_LIMIT" -v cut_sentence="$CATCHUP_CUT" "$CAPTIONS_AWK" | tail -n 1)
  [[ $last != "$CATCHUP_CUT" ]]
}
CATCHUP_CUT=corvane-catch-up-cut-here

# catchup_unkept FILE [TEMPORARY]: ends the catch-up that could not write FILE, saying why; the
# replies still wait. TEMPORARY, its text as far as it was made, goes.
catchup_unkept() {
  local why
  [[ -z ${2:-} ]] || rm -f -- "$2"
  unkept_why why "$1"
  die "catchup: $1 $why: the replies waiting are not read"
}

# ---------------------------------------------------------------------------------------------

# usage [STATUS]: the commands, on standard output when asked for (STATUS 0), else on standard
# error; ends with STATUS (2 by default: no command given).
usage() {
  local status=${1:-2}
  ((status == 0)) || exec >&2
  cat <<'EOF'
usage: voice.sh <command> [arguments]
  stop-hook | prompt-hook | alert-hook   agent hooks (the hook's JSON on standard input)
  read [key] | read-text          read a reply / the text on standard input
  stop | hush | more | again      playback
  seek <seconds> | speed <x> | volume <v>
  on | off | brief | summary | detailed | full | lang <code>
  pill|captions|grind|alerts|duck|project-voices <on|off> | auto | cycle | language
  welcome <on|off|level|seconds away> | model <id> | cloud <provider> [model] | engine <rivaru|cloud>
  vx <voice> <language> | preset <mac|fast|best> | warm <on|off> | apikey <provider> (key on input)
  usage | voices | focused | jump [key] | catchup | install-rivaru | install-voice
  feedback <bug|idea|other> <e-mail> <on|off> (message on input) | feedback details
  connect <claude|codex> | disconnect <claude|codex> | relink | uninstall
  test | hello                    say a greeting
  help | --help | --version
EOF
  exit "$status"
}

# (stop-hook and __speak never come here: they are dispatched above, before bash reads this part.)
main() {
  local command=${1:-}
  (($#)) && shift
  # (Not in the hooks the agent waits for, nor in the script's own background parts: the stop
  # hook does both in its background part, landed.)
  if [[ $command != prompt-hook && $command != alert-hook && $command != __* ]]; then
    private_state
    bound_logs
  fi
  case $command in
    prompt-hook) cmd_prompt_hook ;;
    alert-hook) cmd_alert_hook ;;
    read) cmd_read "$@" ;;
    read-text) cmd_read_text ;;
    stop | hush) stop_speaking ;;
    more) cmd_more ;;
    again) cmd_again ;;
    seek) cmd_seek "$@" ;;
    speed) set_playback SPEED "${1:-}" 0.5 3 1.5 ;;
    volume) set_playback VOLUME "${1:-}" 0 3 0.8 ;;
    on | off) config_set AUTO "$command" ;;
    brief | summary | detailed | full) config_set MODE "$command" ;;
    lang)
      [[ " ${LANGUAGES[*]} " == *" ${1:-} "* && -n ${1:-} ]] || die "lang takes one of the language codes ${LANGUAGES[*]}"
      config_set LANGUAGE "$1"
      ;;
    pill) config_switch PILL "$@" ;;
    captions) config_switch CAPTIONS "$@" ;;
    grind) config_switch GRIND "$@" ;;
    alerts) config_switch ALERTS "$@" ;;
    duck) config_switch DUCK "$@" ;;
    project-voices) config_switch PROJECT_VOICES "$@" ;;
    auto) toggle_auto ;;
    cycle) cycle_level ;;
    language) swap_language ;;
    welcome) cmd_welcome "$@" ;;
    model)
      [[ ${1:-} =~ ^[A-Za-z0-9._:/-]{1,100}$ ]] || die "model takes a writer id such as apple, cloud or auto"
      config_set MODEL "$1"
      ;;
    cloud) cmd_cloud "$@" ;;
    engine)
      [[ ${1:-} == rivaru || ${1:-} == cloud ]] || die "engine takes rivaru or cloud"
      config_set ENGINE "$1"
      ;;
    vx) cmd_vx "$@" ;;
    preset) cmd_preset "$@" ;;
    warm) cmd_warm "$@" ;;
    apikey) cmd_apikey "$@" ;;
    usage) cmd_usage ;;
    voices) cmd_voices ;;
    feedback) cmd_feedback "$@" ;;
    install-rivaru) cmd_install_rivaru ;;
    install-voice) cmd_install_voice ;;
    focused) cmd_focused ;;
    jump) cmd_jump "$@" ;;
    catchup) cmd_catchup ;;
    __install-rivaru) install_rivaru_main ;;
    __has-voice) ! voice_missing ;;
    __engine)
      chosen_engine engine
      printf '%s\n' "$engine"
      ;;
    __reads)
      reading_engine engine
      printf '%s\n' "$engine"
      ;;
    connect) cmd_connect "$@" && connected_note "$1" ;;
    relink) cmd_relink ;;
    uninstall) cmd_uninstall ;;
    test | hello) say_notice "Hello! This is Corvane. I will read your agents' replies aloud." ;;
    disconnect) cmd_disconnect "$@" && disconnected_note "$1" ;;
    __duck) duck_main ;;
    "") usage ;;
    -h | --help | help) usage 0 ;;
    --version) printf 'voice.sh %s\n' "$VERSION" ;;
    *) die "unknown command: $command (voice.sh help lists them)" ;;
  esac
}

main "$@"
