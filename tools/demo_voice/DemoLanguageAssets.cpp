// The demo voice's Mandarin and Japanese front-end files, so that a demo folder of either language
// speaks offline: small pinyin dictionaries and HMM tables for Mandarin, the IPA dictionary
// compiled with the front end's feature columns for Japanese.
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "speech/models/FileSystem.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/MandarinTables.hpp"
#include "tests/support/ProjectPaths.hpp"
#include "tools/demo_voice/DemoVoice.hpp"

namespace demovoice {
namespace fs = std::filesystem;

namespace {

// Common characters with their readings, the usual one first.
const std::vector<std::pair<char32_t, std::vector<std::string>>>& commonCharacters() {
  static const std::vector<std::pair<char32_t, std::vector<std::string>>> characters = {
      {U'你', {"nǐ"}},   {U'好', {"hǎo", "hào"}}, {U'我', {"wǒ"}},   {U'他', {"tā"}},   {U'她', {"tā"}},
      {U'们', {"men"}},  {U'是', {"shì"}},        {U'不', {"bù"}},   {U'的', {"de", "dí"}}, {U'了', {"le", "liǎo"}},
      {U'在', {"zài"}},  {U'有', {"yǒu"}},        {U'这', {"zhè"}},  {U'那', {"nà"}},   {U'个', {"gè"}},
      {U'一', {"yī"}},   {U'二', {"èr"}},         {U'三', {"sān"}},  {U'四', {"sì"}},   {U'五', {"wǔ"}},
      {U'六', {"liù"}},  {U'七', {"qī"}},         {U'八', {"bā"}},   {U'九', {"jiǔ"}},  {U'十', {"shí"}},
      {U'百', {"bǎi"}},  {U'千', {"qiān"}},       {U'万', {"wàn"}},  {U'零', {"líng"}}, {U'点', {"diǎn"}},
      {U'天', {"tiān"}}, {U'气', {"qì"}},         {U'今', {"jīn"}},  {U'明', {"míng"}}, {U'很', {"hěn"}},
      {U'世', {"shì"}},  {U'界', {"jiè"}},        {U'中', {"zhōng", "zhòng"}}, {U'国', {"guó"}}, {U'人', {"rén"}},
      {U'说', {"shuō"}}, {U'话', {"huà"}},        {U'文', {"wén"}},  {U'件', {"jiàn"}}, {U'代', {"dài"}},
      {U'码', {"mǎ"}},   {U'测', {"cè"}},         {U'试', {"shì"}},  {U'完', {"wán"}},  {U'成', {"chéng"}},
      {U'行', {"xíng", "háng"}}, {U'银', {"yín"}}, {U'谢', {"xiè"}}, {U'再', {"zài"}},  {U'见', {"jiàn"}},
      {U'吗', {"ma"}},   {U'呢', {"ne"}},         {U'和', {"hé", "hè"}}, {U'也', {"yě"}}, {U'都', {"dōu", "dū"}},
      {U'要', {"yào", "yāo"}}, {U'会', {"huì"}},  {U'能', {"néng"}}, {U'去', {"qù"}},   {U'来', {"lái"}},
      {U'上', {"shàng"}}, {U'下', {"xià"}},       {U'大', {"dà"}},   {U'小', {"xiǎo"}}, {U'多', {"duō"}},
      {U'少', {"shǎo"}}, {U'新', {"xīn"}},        {U'问', {"wèn"}},  {U'题', {"tí"}},   {U'学', {"xué"}},
      {U'生', {"shēng"}}, {U'工', {"gōng"}},      {U'作', {"zuò"}},  {U'音', {"yīn"}},  {U'声', {"shēng"}},
      {U'读', {"dú"}},   {U'书', {"shū"}},        {U'写', {"xiě"}},  {U'字', {"zì"}},   {U'儿', {"ér"}},
      {U'长', {"cháng", "zhǎng"}}, {U'分', {"fēn", "fèn"}}, {U'秒', {"miǎo"}}, {U'元', {"yuán"}},
      {U'负', {"fù"}},
  };
  return characters;
}

const std::vector<std::pair<std::string, std::vector<std::string>>>& commonWords() {
  static const std::vector<std::pair<std::string, std::vector<std::string>>> words = {
      {"你好", {"nǐ", "hǎo"}},   {"世界", {"shì", "jiè"}},   {"今天", {"jīn", "tiān"}}, {"明天", {"míng", "tiān"}},
      {"天气", {"tiān", "qì"}},  {"中国", {"zhōng", "guó"}}, {"银行", {"yín", "háng"}}, {"文件", {"wén", "jiàn"}},
      {"代码", {"dài", "mǎ"}},   {"测试", {"cè", "shì"}},    {"完成", {"wán", "chéng"}}, {"谢谢", {"xiè", "xie"}},
      {"再见", {"zài", "jiàn"}}, {"问题", {"wèn", "tí"}},    {"学生", {"xué", "shēng"}}, {"工作", {"gōng", "zuò"}},
      {"声音", {"shēng", "yīn"}}, {"读书", {"dú", "shū"}},   {"写字", {"xiě", "zì"}},   {"我们", {"wǒ", "men"}},
      {"他们", {"tā", "men"}},   {"人们", {"rén", "men"}},
  };
  return words;
}

// Sentences cut into words, counted into the word segmenter's tables.
constexpr const char* kCutCorpus =
    "我们 今天 很 好\n"
    "你 好 世界\n"
    "他 说 明天 天气 很 好\n"
    "这 个 文件 的 代码 完成 了\n"
    "测试 都 完成 了 吗\n"
    "我 要 去 银行\n"
    "她 在 读书 写字\n"
    "这 是 一 个 新 问题\n"
    "学生 们 在 工作\n"
    "谢谢 你 再见\n"
    "中国 人 说 中文\n"
    "那 个 声音 很 大\n";

// The files scripts/build-japanese-dictionary writes.
constexpr const char* kJapaneseDictionaryFiles[] = {"sys.dic", "unk.dic", "char.bin", "matrix.bin"};

// Copies the dictionary the build compiled into `g2p`; false when the build has none (no IPA
// sources on the building machine, or a file of it is gone), and the caller compiles it itself.
bool copyBuiltJapaneseDictionary(const fs::path& g2p) {
#ifdef CORVANE_BUILT_JAPANESE_DICTIONARY
  const fs::path built = CORVANE_BUILT_JAPANESE_DICTIONARY;
  for (const char* name : kJapaneseDictionaryFiles) {
    if (!fs::is_regular_file(built / name)) return false;
  }
  fs::create_directories(g2p);
  for (const char* name : kJapaneseDictionaryFiles) {
    fs::copy_file(built / name, g2p / name, fs::copy_options::overwrite_existing);
  }
  return true;
#else
  (void)g2p;
  return false;
#endif
}

}  // namespace

void writeMandarinFrontEnd(const fs::path& g2p) {
  namespace models = vocastrand::models;
  fs::create_directories(g2p);
  models::writeFileAtomically(g2p / "pinyin_single.bin", testsupport::encodeSingles(commonCharacters()));
  models::writeFileAtomically(g2p / "pinyin_phrases.bin", testsupport::encodePhrases(commonWords()));
  const auto tables = testsupport::trainJiebaHmm(kCutCorpus).encoded();
  models::writeFileAtomically(g2p / "jieba_hmm_start.bin", tables.start);
  models::writeFileAtomically(g2p / "jieba_hmm_trans.bin", tables.trans);
  models::writeFileAtomically(g2p / "jieba_hmm_emit.bin", tables.emit);
}

void writeJapaneseFrontEnd(const fs::path& g2p) {
  if (!copyBuiltJapaneseDictionary(g2p)) {
    const auto result = testsupport::runProcess(
        {(testsupport::sourceDir() / "scripts" / "build-japanese-dictionary").string(), g2p.string()});
    if (result.exitStatus != 0) {
      throw std::runtime_error("could not build the Japanese dictionary: " + result.standardError);
    }
  }
  // Words that read as one word although the dictionary cuts them.
  vocastrand::models::writeFileAtomically(g2p / "ja_words.txt", "お母さん\n良い天気\n");
}

}  // namespace demovoice
