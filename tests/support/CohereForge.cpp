/*
 * Builds a small encoder, a decoder with caller-held caches and a vocabulary by assembling script
 * text and handing it to ModelForge along with the declared inputs and outputs. The encoder marks
 * its audio frames in column 0, and the decoder compares that column with the cross mask it is
 * fed, so the two scripts depend on each other's layout. The decoder's script and its declarations
 * are built separately from the same options, so a name, shape or omission changed in one has to
 * change in the other. The last vocabulary id is shared too: the decoder scores it on a failed
 * check and the vocabulary names it.
 */
#include "tests/support/CohereForge.hpp"

#include <nlohmann/json.hpp>

#include <fstream>
#include <stdexcept>

#include "tests/support/ModelForge.hpp"

namespace testsupport {

namespace fs = std::filesystem;
using DataType = platform::ml::MLMultiArrayDataType;

namespace {

// The decoder script loops over a literal 16, two caches for each of these layers, so the two
// numbers have to change together.
constexpr std::int64_t layers = 8;

// Flattens the rows into a steps × vocabulary table, one step after another. With no rows the
// table stays all zeros.
std::vector<float> planTable(const std::vector<std::vector<float>>& rows, std::int64_t steps, std::int64_t vocabulary) {
  std::vector<float> table(static_cast<std::size_t>(steps * vocabulary), 0.0F);
  for (std::int64_t s = 0; s < steps && !rows.empty(); ++s) {
    // The last row repeats for the remaining steps: with 2 rows and 16 steps, steps 2 to 15 all
    // read row 1. Rows beyond `steps` are never reached, so their length is not checked either.
    const auto& row = rows[std::min<std::size_t>(static_cast<std::size_t>(s), rows.size() - 1)];
    if (static_cast<std::int64_t>(row.size()) != vocabulary) throw std::invalid_argument("plan rows need V scores");
    std::copy(row.begin(), row.end(), table.begin() + s * vocabulary);
  }
  return table;
}

}  // namespace

std::string cohereDecoderFileName(CohereForgeVariant variant) {
  switch (variant) {
    case CohereForgeVariant::v3: return "cohere_decoder_cache_external_v3.mlmodelc";
    case CohereForgeVariant::v2: return "cohere_decoder_cache_external_v2.mlmodelc";
    // v1 has no suffix, so it leaves the switch and takes the plain name below, which also gives
    // the function a return on every path.
    case CohereForgeVariant::v1: break;
  }
  return "cohere_decoder_cache_external.mlmodelc";
}

fs::path writeCohereEncoder(const fs::path& folder) {
  // The integer division rounds up: a feature length of 100 gives (43800 + 3499) / 3500 = 13
  // frames. Length 0 gives 0, which the lower bound lifts to 1. Taking every 8th of 3500 mel
  // frames yields exactly 438 values, the last from frame 3496, so the columns stack without
  // padding.
  const std::string source = R"(
def forward(self, input_features: Tensor, feature_length: Tensor) -> Dict[str, Tensor]:
    fl = int(feature_length.reshape(-1)[0].item())
    valid = max(1, min(438, (fl * 438 + 3499) // 3500))
    picked = input_features[0, :, ::8].mean(0)
    flags = (torch.arange(438) < valid).float()
    hidden = torch.stack([flags, picked, flags * 0.0 + float(fl), flags * 0.0], dim=1)
    return {"hidden_states": hidden.reshape(1, 438, 4)}
)";
  const fs::path path = folder / "cohere_encoder.mlmodelc";
  ModelForge(source)
      .input("input_features", DataType::float32, {1, 128, 3500})
      .input("feature_length", DataType::int32, {1})
      .output("hidden_states", DataType::float32, {1, cohereForgeEncoderFrames, cohereForgeEncoderWidth})
      .write(path);
  return path;
}

// Generates the script first, then declares the matching inputs, outputs and constants. The plan
// tables have one row per cache slot, which is why their first dimension is the cache length.
fs::path writeCohereDecoder(const fs::path& folder, const CohereForgeOptions& options) {
  const std::int64_t c = options.cacheLength;
  const std::int64_t v = options.vocabulary;
  const bool staticMask = options.variant != CohereForgeVariant::v1;
  std::string arguments;
  std::string cacheList;
  std::string nameList;
  // Key and value names alternate, so layer i has its key cache at index 2i and its value cache at
  // 2i + 1. The script relies on this order when it tells the kinds apart by i % 2.
  for (std::int64_t i = 0; i < layers; ++i) {
    for (const std::string kind : {"k", "v"}) {
      const std::string name = kind + "_cache_" + std::to_string(i);
      arguments += ", " + name + ": Tensor";
      cacheList += (cacheList.empty() ? "" : ", ") + name;
      nameList += std::string(nameList.empty() ? "" : ", ") + "\"" + name + "\"";
    }
  }
  // With p = 2 and a cache length of 16, the static check wants entries 0 to 2 at 0 and 3 to 15 at
  // -10000; the growing check wants exactly three zeros.
  const std::string maskCheck =
      staticMask ? "    if m.size(0) != " + std::to_string(c) +
                       " or not bool((m[:p + 1] == 0).all()) or not bool((m[p + 1:] == -10000).all()):\n"
                       "        ok = False\n"
                 : "    if m.size(0) != p + 1 or not bool((m == 0).all()):\n        ok = False\n";
  // Slots count as filled when they are nonzero, which works because token % 1000 + 1 and p + 1
  // are at least 1 for ids and positions from 0 up. The skipped output has index 2 × layer + 1:
  // layer 3 skips index 7, its value cache, while the default -1 gives -1 and skips nothing.
  // Clamping the divisor to 1 keeps the audio mean finite when the cross mask admits no frame.
  std::string source = R"(
def forward(self, input_id: Tensor, position_id: Tensor, encoder_hidden_states: Tensor, cross_attention_mask: Tensor, attention_mask: Tensor)" +
                       arguments + R"() -> Dict[str, Tensor]:
    p = int(position_id.reshape(-1)[0].item())
    token = int(input_id.reshape(-1)[0].item())
    ok = True
    caches = [)" + cacheList + R"(]
    names = [)" + nameList + R"(]
    outs: Dict[str, Tensor] = {}
    for i in range(16):
        c = caches[i]
        if int((c[0, 0, :, 0] != 0).sum().item()) != p:
            ok = False
        o = c.clone()
        if i % 2 == 0:
            o[0, :, p, :] = float(token % 1000 + 1)
        else:
            o[0, :, p, :] = float(p + 1)
        if i != )" + std::to_string(2 * options.layerWithoutUpdatedCache + 1) + R"(:
            outs[names[i] + "_out"] = o
    m = attention_mask.reshape(-1)
)" + maskCheck + R"(    cm = cross_attention_mask.reshape(-1)
    attend = (cm == 0).float()
    if not torch.equal(attend, encoder_hidden_states[0, :, 0]):
        ok = False
    if not bool(((cm == 0) | (cm == -10000)).all()):
        ok = False
    a = (encoder_hidden_states[0, :, 1] * attend).sum() / attend.sum().clamp(min=1.0)
    row = min(p, )" + std::to_string(c - 1) + R"()
    logits = self.plan[row] + a * self.audio_plan[row]
    if not ok:
        logits = logits * 0.0
        logits[)" + std::to_string(v - 1) + R"(] = 1000.0
)" + (options.logitsOutput ? "    outs[\"logits\"] = logits.reshape(1, 1, " + std::to_string(v) + ")\n" : "") +
                       "    return outs\n";

  ModelForge forge(source);
  forge.input("input_id", DataType::int32, {1, 1})
      .input("position_id", DataType::int32, {1, 1})
      .input("encoder_hidden_states", DataType::float32, {1, cohereForgeEncoderFrames, cohereForgeEncoderWidth})
      .input("cross_attention_mask", options.cacheType, {1, 1, 1, cohereForgeEncoderFrames});
  // An override changes the declared range only. The script still compares the mask's size with
  // the cache length, so a static mask sized by a different declared maximum ends in the fault
  // token.
  const std::int64_t maskLength = options.attentionMaskLength > 0 ? options.attentionMaskLength : c;
  if (staticMask) {
    forge.rangedInput("attention_mask", options.cacheType, {1, 1, 1, maskLength}, {{1, 1}, {1, 1}, {1, 1}, {1, maskLength}});
  } else {
    forge.rangedInput("attention_mask", options.cacheType, {1, 1, 1, 1}, {{1, 1}, {1, 1}, {1, 1}, {1, c}});
  }
  const std::vector<std::int64_t> cacheShape{1, 8, c, 128};
  for (std::int64_t i = 0; i < layers; ++i) {
    for (const std::string kind : {"k", "v"}) {
      const std::string name = kind + "_cache_" + std::to_string(i);
      switch (options.cacheConstraint) {
        case CohereCacheConstraint::range:
          forge.rangedInput(name, options.cacheType, {1, 8, 1, 128}, {{1, 1}, {8, 8}, {1, c}, {128, 128}});
          break;
        case CohereCacheConstraint::enumerated:
          // The cache length stands between 4 and 8 in the list, so for the default 16 neither the
          // first nor the last shape gives the right length.
          forge.enumeratedInput(name, options.cacheType, {{1, 8, 4, 128}, cacheShape, {1, 8, 8, 128}});
          break;
        case CohereCacheConstraint::fixed:
          forge.input(name, options.cacheType, cacheShape);
          break;
      }
      // Mirrors the index the script skips: only the value cache of the chosen layer goes
      // undeclared, its key cache stays.
      if (!(kind == "v" && i == options.layerWithoutUpdatedCache)) forge.output(name + "_out", options.cacheType, cacheShape);
    }
  }
  if (options.logitsOutput) forge.output("logits", options.logitsType, {1, 1, v});
  forge.constant("plan", {c, v}, planTable(options.plan, c, v));
  forge.constant("audio_plan", {c, v}, planTable(options.audioPlan, c, v));
  const fs::path path = folder / cohereDecoderFileName(options.variant);
  forge.write(path);
  return path;
}

void writeCohereVocabulary(const fs::path& folder, std::int64_t vocabulary, const std::map<std::int64_t, std::string>& pieces) {
  nlohmann::json json = nlohmann::json::object();
  // Stops one short of the vocabulary size because the last id is reserved; an entry in `pieces`
  // for that id has no effect.
  for (std::int64_t id = 0; id + 1 < vocabulary; ++id) {
    const auto named = pieces.find(id);
    json[std::to_string(id)] = named != pieces.end() ? named->second : "\u2581w" + std::to_string(id);
  }
  json[std::to_string(vocabulary - 1)] = "<|fault|>";
  fs::create_directories(folder);
  // The temporary stream closes at the end of this statement, so the file is complete when the
  // function returns.
  std::ofstream(folder / "vocab.json") << json.dump();
}

void writeCohereSet(const fs::path& folder, const CohereForgeOptions& options,
                    const std::map<std::int64_t, std::string>& pieces) {
  writeCohereEncoder(folder);
  writeCohereDecoder(folder, options);
  // Passing the decoder's own vocabulary size keeps the fault piece on the id the decoder scores
  // when a check fails.
  writeCohereVocabulary(folder, options.vocabulary, pieces);
}

}  // namespace testsupport
