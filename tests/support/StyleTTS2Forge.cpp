/*
 * Builds small scripted models, each a few lines of tensor arithmetic, under the file names of a
 * text-to-speech pipeline, and can copy them to a fake hub. writeStyleTTS2Repository writes the
 * default stages, then one BERT and sampler pair per requested bucket, both through
 * writeStyleTTS2TokenModels. Token ids and style means travel through the stage outputs as plain
 * sums, so a wrongly wired input shows up as a wrong number. publishStyleTTS2 only reads the
 * folder, so it must run after the writer.
 */
#include "tests/support/StyleTTS2Forge.hpp"

#include <fstream>
#include <iterator>

#include "tests/support/FakeHub.hpp"
#include "tests/support/ModelForge.hpp"

namespace testsupport {

namespace {

namespace fs = std::filesystem;
using DataType = ModelForge::DataType;
using platform::ml::MLShapeRange;

constexpr MLShapeRange one{1, 1};
// The upper bound -1 sets no limit, while the lower bound still rules out an empty axis.
constexpr MLShapeRange any{1, -1};

}  // namespace

// T is fixed in the shapes of both models, so each token length needs its own pair of files.
void writeStyleTTS2TokenModels(const fs::path& folder, int tokens, const std::string& bertFile,
                               const std::string& samplerFile) {
  const std::int64_t T = tokens;
  // A masked position keeps its id in a_bert_dur but becomes 0 in b_d_en: ids 5, 7 with mask 1, 0
  // give pairs (5, 1), (7, 0) and the row 5, 0.
  ModelForge(R"(
def forward(self, tokens: Tensor, attention_mask: Tensor) -> Dict[str, Tensor]:
    ids = tokens.float()
    mask = attention_mask.float()
    dur = torch.stack([ids[0], mask[0]], dim=1).unsqueeze(0)
    return {"b_d_en": (ids * mask).unsqueeze(1), "a_bert_dur": dur}
)")
      .input("tokens", DataType::int32, {1, T})
      .input("attention_mask", DataType::int32, {1, T})
      .output("a_bert_dur", DataType::float32, {1, T, 2})
      .output("b_d_en", DataType::float32, {1, 1, T})
      .write(folder / bertFile);
  // The embedding adds one scalar to all 256 values: the pairs (5, 1), (7, 0) sum to 13 and add
  // 0.013. features is declared but does not affect the result.
  ModelForge(R"(
def forward(self, noise_init: Tensor, noises_aux: Tensor, embedding: Tensor, features: Tensor) -> Dict[str, Tensor]:
    return {"s_pred": noise_init.view(1, 256) + noises_aux.sum(dim=0).view(1, 256) + 0.001 * embedding.sum()}
)")
      .input("noise_init", DataType::float32, {1, 1, 256})
      .input("noises_aux", DataType::float32, {4, 1, 1, 256})
      .rangedInput("embedding", DataType::float32, {1, T, 2}, {one, MLShapeRange{T, T}, any})
      .input("features", DataType::float32, {1, 256})
      .output("s_pred", DataType::float32, {1, 256})
      .write(folder / samplerFile);
}

fs::path writeStyleTTS2Repository(const fs::path& folder, const StyleTTS2ForgeOptions& options) {
  fs::create_directories(folder);
  if (options.writeDefaults) {
    // Row 1 is 1 + text_mask, so it holds ones only while the mask is zero; a non-zero entry shows
    // at its own position.
    ModelForge(R"(
def forward(self, tokens: Tensor, input_lengths: Tensor, text_mask: Tensor) -> Dict[str, Tensor]:
    ids = tokens.float()
    return {"t_en": torch.stack([ids[0], torch.ones_like(ids[0]) + text_mask[0]], dim=0).unsqueeze(0)}
)")
        .rangedInput("tokens", DataType::int32, {1, 4}, {one, any})
        .input("input_lengths", DataType::int32, {1})
        .rangedInput("text_mask", DataType::float32, {1, 4}, {one, any})
        .output("t_en", DataType::float32, {1, 2, 4})
        .write(folder / "text_encoder_fp16.mlmodelc");
    writeStyleTTS2TokenModels(folder, 57, "bert_fp16.mlmodelc", "fused_diffusion_sampler_fp16.mlmodelc");
    // The ramp makes the two 128-wide halves differ: their means are mean(mel) + 0.0635 and
    // mean(mel) + 0.1915, so a stage that averages its style input reveals which half it got.
    ModelForge(R"(
def forward(self, mel: Tensor) -> Dict[str, Tensor]:
    return {"ref_s": (mel.mean() + 0.001 * torch.arange(256).float()).unsqueeze(0)}
)")
        .rangedInput("mel", DataType::float32, {1, 1, 80, 4}, {one, one, MLShapeRange{80, 80}, any})
        .output("ref_s", DataType::float32, {1, 256})
        .write(folder / "ref_encoder_fp16.mlmodelc");
    // Id 5 gives 1 + 5 mod 3 = 3 frames, hence logits 20, 20, 20, -20. The text mask is added to
    // all four bins of its token, so it must be zero for these exact values.
    ModelForge(R"(
def forward(self, d_en: Tensor, s: Tensor, text_mask: Tensor) -> Dict[str, Tensor]:
    ids = d_en[0, 0, :]
    n = ids.size(0)
    d = torch.stack([ids, torch.ones_like(ids) * s.mean()], dim=1).unsqueeze(0)
    frames = 1.0 + torch.remainder(ids, 3.0)
    bins = torch.arange(4).float().unsqueeze(0).expand(n, 4)
    logits = torch.where(bins < frames.unsqueeze(1), torch.ones(n, 4) * 20.0, torch.ones(n, 4) * -20.0)
    return {"a_d": d, "b_logits": logits.unsqueeze(0) + text_mask[0].unsqueeze(1).unsqueeze(0)}
)")
        .rangedInput("d_en", DataType::float32, {1, 1, 4}, {one, one, any})
        .input("s", DataType::float32, {1, 128})
        .rangedInput("text_mask", DataType::float32, {1, 4}, {one, any})
        .output("a_d", DataType::float32, {1, 4, 2})
        .output("b_logits", DataType::float32, {1, 4, 4})
        .write(folder / "duration_predictor_fp16.mlmodelc");
    // c_har is constant over the frames, so the mean taken by the upsampling stage is mean(s)
    // whatever the frame count.
    ModelForge(R"(
def forward(self, en: Tensor, s: Tensor) -> Dict[str, Tensor]:
    f = en.size(2)
    return {"c_har": (torch.ones(f) * s.mean()).view(1, 1, f), "a_f0": en[0, 0, :].unsqueeze(0),
            "b_n": en[0, 1, :].unsqueeze(0)}
)")
        .rangedInput("en", DataType::float32, {1, 2, 4}, {one, MLShapeRange{2, 2}, any})
        .input("s", DataType::float32, {1, 128})
        .output("c_har", DataType::float32, {1, 1, 4})
        .output("a_f0", DataType::float32, {1, 4})
        .output("b_n", DataType::float32, {1, 4})
        .write(folder / "fused_f0n_har_source.mlmodelc");
    // The factor 100 keeps the two sources apart for small ids: asr 5 with f0 7 gives 705 before
    // the style mean. n_pred has no influence. contiguous() turns the expanded view into real
    // storage for all 512 channels.
    ModelForge(R"(
def forward(self, asr: Tensor, f0_pred: Tensor, n_pred: Tensor, ref: Tensor) -> Dict[str, Tensor]:
    frame = asr[0, 0, :] + 100.0 * f0_pred[0] + ref.mean()
    twice = torch.repeat_interleave(frame, 2)
    return {"x_pre": twice.unsqueeze(0).expand(512, twice.size(0)).unsqueeze(0).contiguous()}
)")
        .rangedInput("asr", DataType::float32, {1, 2, 4}, {one, MLShapeRange{2, 2}, any})
        .rangedInput("f0_pred", DataType::float32, {1, 4}, {one, any})
        .rangedInput("n_pred", DataType::float32, {1, 4}, {one, any})
        .input("ref", DataType::float32, {1, 128})
        .output("x_pre", DataType::float32, {1, 512, 8})
        .write(folder / "decoder_pre_fp16.mlmodelc");
    // samplesPerFrame is pasted into the script text, so changing it means writing this model
    // again. With 3, frames a, b become a, a, a, b, b, b plus the mean of har_source.
    ModelForge(R"(
def forward(self, x_pre: Tensor, ref: Tensor, har_source: Tensor) -> Dict[str, Tensor]:
    wave = torch.repeat_interleave(x_pre[0, 0, :], )" + std::to_string(options.samplesPerFrame) + R"() + har_source.mean()
    return {"waveform": wave.unsqueeze(0)}
)")
        .rangedInput("x_pre", DataType::float32, {1, 512, 8}, {one, MLShapeRange{512, 512}, any})
        .input("ref", DataType::float32, {1, 128})
        .rangedInput("har_source", DataType::float32, {1, 1, 4}, {one, one, any})
        .output("waveform", DataType::float32, {1, 8})
        .write(folder / "decoder_upsample_fp16.mlmodelc");
  }
  // Runs even when writeDefaults is false, which allows a folder with bucket pairs alone; bucket
  // 64 yields bert_fp16_t64.mlmodelc.
  for (const int bucket : options.buckets) {
    const std::string size = std::to_string(bucket);
    writeStyleTTS2TokenModels(folder, bucket, "bert_fp16_t" + size + ".mlmodelc",
                              "fused_diffusion_sampler_fp16_t" + size + ".mlmodelc");
  }
  return folder;
}

void publishStyleTTS2(const FakeHub& hub, const fs::path& folder) {
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    // generic_string uses forward slashes on every platform, as the remote path needs.
    const auto relative = fs::relative(entry.path(), folder).generic_string();
    hub.addFile(styleTTS2RemoteRepo, std::string(styleTTS2RemoteFolder) + "/" + relative,
                [&] {
                  std::ifstream in(entry.path(), std::ios::binary);
                  return std::string(std::istreambuf_iterator<char>(in), {});
                }());
  }
}

}  // namespace testsupport
