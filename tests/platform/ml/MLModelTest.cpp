/*
 * Runs small TorchScript programs through the model runtime and checks the values, types, storage
 * and error texts that come back. The usual path is that a ModelForge holds a program and its
 * declared features, write() puts them in a folder under a TempDir, MLModel::load opens it, and
 * prediction() turns named inputs into named outputs. The programs are simple enough to work out
 * by hand, so results are compared exactly. Settings that outlive a model are put back by a guard
 * object or changed in a child process, and the first test needs a process that has loaded no
 * model.
 */
#include "platform/ml/MLModel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include "platform/ml/CompiledModelInstall.hpp"
#include "platform/ml/Half.hpp"
#include "platform/ml/TorchRuntime.hpp"
#include "tests/support/ArrayValues.hpp"
#include "tests/support/ModelForge.hpp"
#include "tests/support/ProjectPaths.hpp"
#include "tests/support/TempDir.hpp"

using namespace platform::ml;
using testsupport::ModelForge;
using testsupport::valuesOf;
using testsupport::TempDir;
namespace fs = std::filesystem;

namespace {

constexpr auto f32 = MLMultiArrayDataType::float32;
constexpr auto f16 = MLMultiArrayDataType::float16;
constexpr auto i32 = MLMultiArrayDataType::int32;

// y = 2x + b over [1, 4].
ModelForge affine(MLMultiArrayDataType xType = f32, MLMultiArrayDataType yType = f32) {
  ModelForge forge(R"(
def forward(self, x: Tensor, b: Tensor) -> Dict[str, Tensor]:
    return {"y": 2.0 * x + b}
)");
  // b stays float32 whichever types x and y take, so with a half x torch's type promotion still
  // takes the sum in float32, and rounding to half happens when y is written out.
  forge.input("x", xType, {1, 4}).input("b", f32, {1, 4}).output("y", yType, {1, 4});
  return forge;
}

// Lets a test write its inputs as a brace list of names and values.
MLDictionaryFeatureProvider features(std::map<std::string, MLFeatureValue> values) {
  return MLDictionaryFeatureProvider(std::move(values));
}

}  // namespace

// Torch is opened with the first model, not when the program starts: a program built on the
// runtime that never loads a model does not pay for torch's start.
TEST(MLModel, TorchIsOpenedWithTheFirstModelOnly) {
  const auto torchMapped = [] {
    // Linux lists the path of each mapped file in /proc/self/maps, so the name shows up there once
    // the library is open, whichever folder it came from.
    return testsupport::readFile("/proc/self/maps").find("libtorch_cpu") != std::string::npos;
  };
  // This holds while no model has been loaded in the process, so the test has to run before the
  // others that load one; its place at the top gives that order. ASSERT stops here because the
  // check after the load would prove nothing.
  ASSERT_FALSE(torchMapped()) << "torch was loaded when the program started";
  TempDir dir;
  auto model = MLModel::load(affine().write(dir / "Affine.mlmodelc"));
  EXPECT_TRUE(torchMapped());
  auto b = testsupport::arrayOf({1, 4}, f32, {10, 20, 30, 40});
  auto x = testsupport::arrayOf({1, 4}, f32, {1, 2, 3, 4});
  // y = 2x + b for each element: 2 * 1 + 10 = 12 up to 2 * 4 + 40 = 48.
  EXPECT_EQ(valuesOf(*model->prediction(features({{"x", x}, {"b", b}})).multiArray("y")),
            (std::vector<double>{12, 24, 36, 48}));
}

// The module opens the copy of torch's CPU library beside it, which needs none of the image and
// video libraries the system's copy names: none of them is mapped once a model runs.
TEST(MLModel, TorchComesWithoutTheImageAndVideoLibrariesItNeverCallsInto) {
  TempDir dir;
  auto model = MLModel::load(affine().write(dir / "Affine.mlmodelc"));
  auto b = testsupport::arrayOf({1, 4}, f32, {10, 20, 30, 40});
  auto x = testsupport::arrayOf({1, 4}, f32, {1, 2, 3, 4});
  EXPECT_EQ(valuesOf(*model->prediction(features({{"x", x}, {"b", b}})).multiArray("y")),
            (std::vector<double>{12, 24, 36, 48}));
  // The map is read after a prediction, so a library opened late, during the first run, is seen as
  // well.
  const std::string maps = testsupport::readFile("/proc/self/maps");
  const fs::path trimmed = testsupport::trimmedTorchLibrary();
  // fs::canonical throws on an empty path, so this stops the test first with a message that names
  // the cause.
  ASSERT_FALSE(trimmed.empty()) << "the build wrote no trimmed copy of torch's CPU library";
  // The kernel lists files by their resolved path; a path that goes through a symbolic link would
  // not be found in the text.
  const fs::path copy = fs::canonical(trimmed);
  EXPECT_NE(maps.find(copy.string()), std::string::npos) << "the system's torch library was opened instead";
  for (const char* dropped : {"libopencv_core", "libopencv_videoio", "libavcodec", "libavformat", "libswscale"}) {
    EXPECT_EQ(maps.find(dropped), std::string::npos) << dropped << " is mapped";
  }
}

// A module that is neither beside the program nor in the build's lib folder is a clear error
// naming both places.
TEST(MLModel, AMissingModuleNamesWhereItWasLookedFor) {
  try {
    platform::ml::openProgramModule("libcorvane_no_such_module.so");
    FAIL() << "a missing module was opened";
  } catch (const std::runtime_error& error) {
    const std::string what = error.what();
    // /proc/self/exe links to the running program. For a program at /build/tests/run the message
    // must name /build/tests, with the note that the module is missing there, and /build/lib.
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe");
    EXPECT_NE(what.find((program.parent_path() / "libcorvane_no_such_module.so").string() + " (missing)"), std::string::npos) << what;
    EXPECT_NE(what.find((program.parent_path().parent_path() / "lib/libcorvane_no_such_module.so").string()), std::string::npos)
        << what;
  }
}

TEST(MLModel, PredictsKnownArithmeticFromDenseAndPaddedInputs) {
  TempDir dir;
  auto model = MLModel::load(affine().write(dir / "Affine.mlmodelc"));
  auto b = testsupport::arrayOf({1, 4}, f32, {10, 20, 30, 40});

  auto dense = testsupport::arrayOf({1, 4}, f32, {1, 2, 3, 4});
  auto result = model->prediction(features({{"x", dense}, {"b", b}}));
  EXPECT_EQ(result.featureNames(), std::set<std::string>{"y"});
  auto y = result.multiArray("y");
  EXPECT_EQ(y->shape(), (std::vector<std::int64_t>{1, 4}));
  EXPECT_EQ(y->dataType(), f32);
  EXPECT_EQ(valuesOf(*y), (std::vector<double>{12, 24, 36, 48}));

  // The same values in storage whose rows are padded to 16 elements (and a padded outer dim).
  auto padded = MLMultiArray::make({1, 4}, f32, {16, 2});
  // setValue counts logical elements. With strides {16, 2} element i lies in storage slot 2 * i,
  // so the four values go to slots 0, 2, 4 and 6.
  for (int i = 0; i < 4; ++i) padded->setValue(i, i + 1);
  auto fromPadded = model->prediction(features({{"x", padded}, {"b", b}})).multiArray("y");
  EXPECT_EQ(valuesOf(*fromPadded), (std::vector<double>{12, 24, 36, 48}));
  // Inputs are read in place, not copied: the padding between elements was never touched.
  EXPECT_EQ(padded->data<float>()[1], 0.0f);
}

TEST(MLModel, HalfPrecisionInputsAndOutputs) {
  TempDir dir;
  auto model = MLModel::load(affine(f16, f16).write(dir / "Half.mlmodelc"));
  // These four values are exact in half precision, so a difference in the result can come only
  // from the computation or from the final rounding, not from storing x.
  auto x = testsupport::arrayOf({1, 4}, f16, {0.5, 1.25, -3, 1000});
  auto b = testsupport::arrayOf({1, 4}, f32, {0.1, 0, 0, 0.3});
  auto y = model->prediction(features({{"x", x}, {"b", b}})).multiArray("y");
  EXPECT_EQ(y->dataType(), f16);
  // Four halves of 2 bytes each.
  EXPECT_EQ(y->byteLength(), 8u);
  // 2x + b computed in float32 from the half inputs, then rounded to half.
  for (int i = 0; i < 4; ++i) {
    const float exact = 2.0f * static_cast<float>((*x)[i]) + b->data<float>()[i];
    // The raw 16 bits are compared with the scalar conversion, which is stricter than comparing
    // values: a wrong rounding of 1.1 or a wrong zero sign would show.
    EXPECT_EQ(y->data<std::uint16_t>()[i], floatToHalf(exact)) << i;
  }
  EXPECT_EQ((*y)[3], 2000.0);  // 2000.3 has no half; its neighbours are 1999 and 2000
}

// One int32 input feeds a float output and an integer output. 100000 becomes 50000 and 200001,
// values that would not survive a 16-bit step on the way, and -7 shows that the sign is kept.
TEST(MLModel, Int32InputsAndOutputs) {
  TempDir dir;
  auto folder = ModelForge(R"(
def forward(self, ids: Tensor) -> Dict[str, Tensor]:
    return {"scaled": ids.float() * 0.5, "next": ids.long() * 2 + 1}
)")
                    .input("ids", i32, {3})
                    .output("scaled", f32, {3})
                    .output("next", i32, {3})
                    .write(dir / "Ids.mlmodelc");
  auto model = MLModel::load(folder);
  auto result = model->prediction(features({{"ids", testsupport::arrayOf({3}, i32, {4, -7, 100000})}}));
  EXPECT_EQ(valuesOf(*result.multiArray("scaled")), (std::vector<double>{2, -3.5, 50000}));
  auto next = result.multiArray("next");
  EXPECT_EQ(next->dataType(), i32);  // the program's int64 comes back as the declared int32
  EXPECT_EQ(valuesOf(*next), (std::vector<double>{9, -13, 200001}));
}

// The program changes its state tensors in place with add_, so what a prediction leaves behind is
// found in the state object that was passed in, not in the model. Two states of one model must
// therefore advance independently.
TEST(MLModel, StatefulModelAdvancesEachStateOnItsOwn) {
  TempDir dir;
  auto folder = ModelForge(R"(
def forward(self, x: Tensor, total: Tensor, steps: Tensor) -> Dict[str, Tensor]:
    total.add_(x)
    steps.add_(1.0)
    return {"y": total * 10.0}
)")
                    .input("x", f32, {2})
                    .state("total", f32, {2})
                    .state("steps", f16, {1})
                    .output("y", f32, {2})
                    .write(dir / "Accumulator.mlmodelc");
  auto model = MLModel::load(folder);
  EXPECT_EQ(model->modelDescription().stateDescriptionsByName.size(), 2u);
  // New states start at zero: one step of {5, 5} on the second state gives exactly {50, 50}.
  auto first = model->makeState();
  auto second = model->makeState();
  EXPECT_EQ(first->stateNames(), (std::set<std::string>{"steps", "total"}));
  auto x = testsupport::arrayOf({2}, f32, {1, 2});
  // On the first state total goes from {0, 0} to {1, 2} and then {2, 4}, so the y of the second
  // step is {20, 40} and steps stands at 2. The second state takes a single step, so its steps
  // stands at 1.
  model->prediction(features({{"x", x}}), *first);
  auto y = model->prediction(features({{"x", x}}), *first).multiArray("y");
  auto other = model->prediction(features({{"x", testsupport::arrayOf({2}, f32, {5, 5})}}), *second).multiArray("y");
  EXPECT_EQ(valuesOf(*y), (std::vector<double>{20, 40}));
  EXPECT_EQ(valuesOf(*other), (std::vector<double>{50, 50}));
  EXPECT_EQ(valuesOf(*first->multiArray("total")), (std::vector<double>{2, 4}));
  // The callback gets the state's own array. The program adds to it in half precision, and the
  // check on the type would catch a state that had been swapped for a float32 copy.
  first->withMultiArray("steps", [](MLMultiArray& steps) {
    EXPECT_EQ(steps.dataType(), f16);  // the state kept its own half storage
    EXPECT_EQ(steps[0], 2.0);
  });
  EXPECT_EQ((*second->multiArray("steps"))[0], 1.0);
  // The output is not a view of the state: the next step does not change it.
  model->prediction(features({{"x", x}}), *first);
  // The third step has moved total on to {3, 6}; y still holds ten times the older values.
  EXPECT_EQ(valuesOf(*y), (std::vector<double>{20, 40}));

  // A model that declares states refuses a prediction without one instead of starting from zeros
  // in silence.
  EXPECT_THROW(model->prediction(features({{"x", x}})), MLModelError);
  // A state belongs to the loaded model that made it. This one comes from a second load of the
  // same folder, with the same names and shapes, and is still refused.
  auto stranger = MLModel::load(folder)->makeState();
  EXPECT_THROW(model->prediction(features({{"x", x}}), *stranger), MLModelError);
}

TEST(MLModel, InputsOutsideTheDescriptionAreClearErrors) {
  TempDir dir;
  auto model = MLModel::load(affine().write(dir / "Affine.mlmodelc"));
  auto b = testsupport::arrayOf({1, 4}, f32, {0, 0, 0, 0});
  // Each case breaks one thing and gives the whole message, so a change of wording in the runtime
  // has to be made here too.
  struct Case {
    const char* label;
    std::map<std::string, MLFeatureValue> inputs;
    std::string message;
  };
  // The first case passes b's array as x and leaves b out. In the second, the type float64 is
  // spelled double in the message.
  const Case cases[] = {
      {"missing", {{"x", b}}, "Feature b is required but not specified."},
      {"data type", {{"x", MLMultiArray::make({1, 4}, MLMultiArrayDataType::float64)}, {"b", b}},
       "Feature x expects data type float32 but was given double."},
      {"shape", {{"x", MLMultiArray::make({1, 5}, f32)}, {"b", b}},
       "Feature x expects shape [1, 4] but was given [1, 5]."},
      {"kind", {{"x", MLFeatureValue::string("four")}, {"b", b}},
       "Feature x expects type multiArray but was given string."},
  };
  for (const auto& c : cases) {
    try {
      model->prediction(features(c.inputs));
      ADD_FAILURE() << c.label << ": no error";
    } catch (const MLModelError& error) {
      // One error code covers the four kinds of mismatch; the message alone tells them apart.
      EXPECT_EQ(error.errorCode(), MLModelErrorCode::featureType) << c.label;
      EXPECT_EQ(std::string(error.what()), c.message) << c.label;
    }
  }
}

TEST(MLModel, ShapeConstraintsAndScalarInputs) {
  TempDir dir;
  auto folder = ModelForge(R"(
def forward(self, frames: Tensor, tokens: Tensor, gain: float, offset: int) -> Dict[str, Tensor]:
    return {"out": frames.sum(-1) * gain + offset, "count": torch.tensor([tokens.size(1)]).int()}
)")
                    .enumeratedInput("frames", f32, {{1, 2}, {1, 3}})
                    .rangedInput("tokens", i32, {1, 1}, {{1, 1}, {1, 8}})
                    .scalarInput("gain", MLFeatureType::doubleValue)
                    .scalarInput("offset", MLFeatureType::int64)
                    .output("out", f32, {1})
                    .output("count", i32, {1})
                    .write(dir / "Shapes.mlmodelc");
  auto model = MLModel::load(folder);
  // Fills frames with ones, so the sum over the last dimension equals its length. The tokens are
  // left as made, because the program reads only their size.
  auto run = [&](std::vector<std::int64_t> frames, std::vector<std::int64_t> tokens) {
    auto input = MLMultiArray::make(frames, f32);
    for (std::int64_t i = 0; i < input->count(); ++i) input->setValue(i, 1);
    return model->prediction(features({{"frames", input},
                                       {"tokens", MLMultiArray::make(tokens, i32)},
                                       {"gain", MLFeatureValue::float64(1.5)},
                                       {"offset", MLFeatureValue::int64(10)}}));
  };
  auto result = run({1, 3}, {1, 8});
  // Three ones times the gain of 1.5 plus the offset of 10 make 14.5; with two frames the result
  // is 13. Both are exact in float32.
  EXPECT_EQ((*result.multiArray("out"))[0], 14.5);
  EXPECT_EQ((*result.multiArray("count"))[0], 8);
  EXPECT_EQ((*run({1, 2}, {1, 1}).multiArray("out"))[0], 13.0);
  // 4 lies just past the listed 2 and 3, and below, 9 lies just past the range of 1 to 8, so these
  // two are refused by the constraints and not by the program.
  EXPECT_THROW(run({1, 4}, {1, 1}), MLModelError);  // not an enumerated shape
  EXPECT_THROW(run({1, 2}, {1, 9}), MLModelError);  // beyond the range
  EXPECT_THROW(run({1, 2}, {1, 1, 1}), MLModelError);  // wrong rank
}

TEST(MLModel, ShapeSpecializationOffGivesTheSameResultsForEveryLength) {
  struct RestoreDefault {
    // The destructor puts the default back even if a prediction throws, so tests that run later in
    // the process do not inherit the setting.
    ~RestoreDefault() { MLModel::setShapeSpecialization(true); }
  } restore;
  TempDir dir;
  // y = running sum of relu(2x + 1) over the frames: x = 0, 1, 2, ... gives 1, 4, 9, 16, ...
  auto folder = ModelForge(R"(
def forward(self, x: Tensor) -> Dict[str, Tensor]:
    return {"y": torch.relu(2.0 * x + 1.0).cumsum(-1)}
)")
                    .rangedInput("x", f32, {1, 4}, {{1, 1}, {1, 64}})
                    .output("y", f32, {1, 4})
                    .write(dir / "Running.mlmodelc");
  const auto runLengths = [&](bool specialize) {
    // The setting is made before the load, so that the fresh program meets its first shapes with
    // the setting already in force.
    MLModel::setShapeSpecialization(specialize);
    EXPECT_EQ(MLModel::shapeSpecialization(), specialize);
    auto model = MLModel::load(folder);  // a program that has not run yet
    std::vector<std::vector<double>> results;
    // The lengths repeat, grow, shrink and touch both ends of the range, 1 and 64. A program
    // fitted to the shapes it saw first thus meets known lengths again as well as new ones.
    for (int length : {4, 9, 4, 17, 9, 33, 64, 1, 17}) {
      auto x = MLMultiArray::make({1, length}, f32);
      for (int i = 0; i < length; ++i) x->setValue(i, i);
      auto values = valuesOf(*model->prediction(features({{"x", x}})).multiArray("y"));
      // The sum of the first n odd numbers is n squared: for i = 2 it is 1 + 3 + 5 = 9. The
      // largest value, 64 * 64 = 4096, is exact in float32, so plain equality is right.
      for (int i = 0; i < length; ++i) EXPECT_EQ(values[i], double(i + 1) * (i + 1)) << "length " << length;
      results.push_back(std::move(values));
    }
    return results;
  };
  EXPECT_TRUE(MLModel::shapeSpecialization()) << "the runtime's default";
  const auto specialized = runLengths(true);
  // Each run has already been checked against the formula; comparing the two also catches a
  // difference in the length of the results.
  EXPECT_EQ(runLengths(false), specialized);
}

TEST(MLModel, TheCompiledKernelCacheKeepsAsManyAsSetAndResultsStayTheSame) {
  // The capacity found at the start is remembered and given back by the guard below, since it is a
  // setting of the runtime and not of one model. A value that is not positive means there is no
  // cache to test, so the test stops.
  const int initial = MLModel::compiledKernelCacheCapacity();
  ASSERT_GT(initial, 0) << "the runtime's kernel library was not found";
  struct Restore {
    int entries;
    ~Restore() { MLModel::setCompiledKernelCacheCapacity(entries); }
  } restore{initial};
  TempDir dir;
  // A convolution whose kernels are compiled per input length: y[t] = x[t-1] + 2 x[t] + 3 x[t+1].
  auto folder = ModelForge(R"(
def forward(self, x: Tensor) -> Dict[str, Tensor]:
    weight = torch.tensor([[[1.0, 2.0, 3.0]]])
    return {"y": torch.conv1d(x, weight, padding=1)}
)")
                    .rangedInput("x", f32, {1, 1, 8}, {{1, 1}, {1, 1}, {1, 64}})
                    .output("y", f32, {1, 1, 8})
                    .write(dir / "Conv.mlmodelc");
  auto model = MLModel::load(folder);
  const auto runLengths = [&] {
    std::vector<std::vector<double>> results;
    // Six different lengths, with 8 and 13 asked for again after others have come between. That is
    // more than a cache of two entries can keep, so kernels have to be dropped and made again.
    for (int length : {8, 13, 21, 8, 34, 55, 13, 64}) {
      auto x = MLMultiArray::make({1, 1, length}, f32);
      for (int i = 0; i < length; ++i) x->setValue(i, i + 1);
      auto values = valuesOf(*model->prediction(features({{"x", x}})).multiArray("y"));
      for (int i = 0; i < length; ++i) {
        // x[t] is t + 1 and the padding adds a zero at each end. At i = 0 this gives 0 + 2 + 3 * 2
        // = 8; at the last place of length 8 it gives 7 + 16 + 0 = 23.
        const double expected = 1.0 * i + 2.0 * (i + 1) + (i + 1 < length ? 3.0 * (i + 2) : 0.0);
        EXPECT_EQ(values[i], expected) << "length " << length << " at " << i;
      }
      results.push_back(std::move(values));
    }
    return results;
  };
  const auto withTheDefault = runLengths();
  // The setter reports whether the capacity was taken. If it was not, the comparison below would
  // run with the old capacity and show nothing, so the test stops here.
  ASSERT_TRUE(MLModel::setCompiledKernelCacheCapacity(2));
  EXPECT_EQ(MLModel::compiledKernelCacheCapacity(), 2);
  EXPECT_EQ(runLengths(), withTheDefault);
  ASSERT_TRUE(MLModel::setCompiledKernelCacheCapacity(64));
  EXPECT_EQ(MLModel::compiledKernelCacheCapacity(), 64);
}

TEST(MLModel, OutputBackingsReceiveTheOutputs) {
  TempDir dir;
  // y is declared float16 while the backing below is float32, so the backing's type must win over
  // the declared one.
  auto model = MLModel::load(affine(f32, f16).write(dir / "Affine.mlmodelc"));
  auto x = testsupport::arrayOf({1, 4}, f32, {1, 2, 3, 4});
  auto b = testsupport::arrayOf({1, 4}, f32, {1, 1, 1, 1});
  auto backing = MLMultiArray::make({1, 4}, f32, {32, 2});  // padded, and float32 for a half output
  MLPredictionOptions options;
  options.outputBackings["y"] = backing;
  auto result = model->prediction(features({{"x", x}, {"b", b}}), options);
  // EXPECT_EQ on two shared pointers compares addresses, so an equal copy would fail.
  EXPECT_EQ(result.multiArray("y"), backing);  // the very same object
  // 2x + 1 for x = 1 to 4. Reading through valuesOf follows the strides {32, 2}, so values packed
  // side by side would come out wrong.
  EXPECT_EQ(valuesOf(*backing), (std::vector<double>{3, 5, 7, 9}));

  // The shape {4} holds as many elements as {1, 4}, yet it is refused: the shapes must be equal,
  // not just the counts.
  options.outputBackings["y"] = MLMultiArray::make({4}, f32);
  try {
    model->prediction(features({{"x", x}, {"b", b}}), options);
    ADD_FAILURE() << "a backing of the wrong shape was accepted";
  } catch (const MLModelError& error) {
    EXPECT_EQ(std::string(error.what()), "The output backing for y has shape [4] but the output has shape [1, 4].");
  }
}

TEST(MLModel, OutputsOutliveTheModelAndNeverAliasInputs) {
  TempDir dir;
  auto folder = ModelForge(R"(
def forward(self, x: Tensor) -> Dict[str, Tensor]:
    return {"same": x, "row": x[0], "wide": x.expand(3, 2), "weights": self.w}
)")
                    .constant("w", {2}, {0.5f, 0.25f})
                    .input("x", f32, {1, 2})
                    .output("same", f32, {1, 2})
                    .output("row", f32, {2})
                    .output("wide", f32, {3, 2})
                    .output("weights", f32, {2})
                    .write(dir / "Views.mlmodelc");
  // Declared outside the block so that the arrays live on after the model and the result provider
  // are gone.
  std::shared_ptr<MLMultiArray> same, row, wide;
  auto x = testsupport::arrayOf({1, 2}, f32, {7, 8});
  {
    auto model = MLModel::load(folder);
    auto result = model->prediction(features({{"x", x}}));
    // Writing an output that was the model's own weight tensor leaves the model unchanged.
    result.multiArray("weights")->setValue(0, 99);
    // A second prediction still returns 0.5, so the 99 went into a copy and not into the model's
    // weight.
    EXPECT_EQ((*model->prediction(features({{"x", x}})).multiArray("weights"))[0], 0.5);
    // These three are views inside the program: x itself, a row of x, and one row shown three
    // times by expand without being stored three times. Each has to be copied out as full,
    // separate storage.
    same = result.multiArray("same");
    row = result.multiArray("row");
    wide = result.multiArray("wide");
  }
  // Writing the input after the prediction would show up in an output that still shared its
  // storage.
  x->setValue(0, -1);
  EXPECT_EQ(valuesOf(*same), (std::vector<double>{7, 8}));
  EXPECT_EQ(valuesOf(*row), (std::vector<double>{7, 8}));
  EXPECT_EQ(valuesOf(*wide), (std::vector<double>{7, 8, 7, 8, 7, 8}));
}

// A caller that never writes its inputs afterwards (a streaming encoder's caches) lets outputs share
// their storage: an input handed back whole is the caller's very array, a slice of it is a view
// that keeps the input alive; the model's own weights and new tensors are unaffected.
TEST(MLModel, OutputsShareTheirInputsStorageWhenTheCallerAllows) {
  TempDir dir;
  auto model = MLModel::load(ModelForge(R"(
def forward(self, x: Tensor, y: Tensor) -> Dict[str, Tensor]:
    return {"same": x, "tail": x[:, 1:], "sum": x + y, "weights": self.w}
)")
                                 .constant("w", {2}, {0.5f, 0.25f})
                                 .input("x", f32, {1, 3})
                                 .input("y", f32, {1, 3})
                                 .output("same", f32, {1, 3})
                                 .output("tail", f32, {1, 2})
                                 .output("sum", f32, {1, 3})
                                 .output("weights", f32, {2})
                                 .write(dir / "Shared.mlmodelc"));
  // The strides {8, 2} let the checks below tell a true view from a copy, which would have no
  // reason to keep such gaps.
  auto x = MLMultiArray::make({1, 3}, f32, {8, 2});  // padded storage
  for (int i = 0; i < 3; ++i) x->setValue(i, 7 + i);
  auto y = testsupport::arrayOf({1, 3}, f32, {1, 1, 1});
  MLPredictionOptions options;
  // Sharing is off unless a caller asks for it, as the test before this one relies on. With it on,
  // a later write to x would also change same and tail.
  options.outputsMayShareInputs = true;
  auto result = model->prediction(features({{"x", x}, {"y", y}}), options);
  EXPECT_EQ(result.multiArray("same"), x);
  auto tail = result.multiArray("tail");
  // The slice starts at element [0, 1], which lies 1 * 2 floats into x, and it keeps the strides
  // of x.
  EXPECT_EQ(tail->dataPointer(), static_cast<float*>(x->dataPointer()) + 2);
  EXPECT_EQ(tail->strides(), (std::vector<std::int64_t>{8, 2}));
  EXPECT_EQ(valuesOf(*result.multiArray("sum")), (std::vector<double>{8, 9, 10}));
  result.multiArray("weights")->setValue(0, 99);
  // Weights are copied even in this mode, so writing 99 into the output leaves the model's 0.5
  // alone.
  EXPECT_EQ((*model->prediction(features({{"x", x}, {"y", y}}), options).multiArray("weights"))[0], 0.5);

  // A weak pointer watches the input without keeping it alive.
  const std::weak_ptr<MLMultiArray> input = x;
  x.reset();
  // The result has to go as well, because its output same is x itself. After that tail is the last
  // thing that can hold the input.
  result = MLDictionaryFeatureProvider();
  ASSERT_FALSE(input.expired()) << "the view must keep its input alive";
  EXPECT_EQ(valuesOf(*tail), (std::vector<double>{8, 9}));
  // Dropping the view frees the input, which shows that nothing else, the model included, has kept
  // hold of it.
  tail.reset();
  EXPECT_TRUE(input.expired());
}

// A program that updates an input in place and hands it back, with that input as the output's
// backing, leaves the result where it is: the caller carries the array from run to run.
TEST(MLModel, AnInputCanBeItsOwnOutputBacking) {
  TempDir dir;
  auto model = MLModel::load(ModelForge(R"(
def forward(self, state: Tensor, step: Tensor) -> Dict[str, Tensor]:
    state.add_(step)
    return {"next": state}
)")
                                 .input("state", f32, {1, 3})
                                 .input("step", f32, {1, 3})
                                 .output("next", f32, {1, 3})
                                 .write(dir / "InPlace.mlmodelc"));
  auto state = MLMultiArray::make({1, 3}, f32, {12, 4});  // padded: no single block move fits it
  auto step = testsupport::arrayOf({1, 3}, f32, {1, 2, 3});
  MLPredictionOptions options;
  // The same array is both the input and the place for the output, so the runtime must cope with
  // source and target being one and the same storage.
  options.outputBackings["next"] = state;
  for (int run = 0; run < 3; ++run) {
    // The array is changed by add_ and must come back as the same object. Each run builds on the
    // one before, so three runs add three times {1, 2, 3}.
    EXPECT_EQ(model->prediction(features({{"state", state}, {"step", step}}), options).multiArray("next"), state);
  }
  EXPECT_EQ(valuesOf(*state), (std::vector<double>{3, 6, 9}));
}

TEST(MLModel, LoadReportsBrokenFolders) {
  TempDir dir;
  auto good = affine().write(dir / "Good.mlmodelc");
  // Returns the message of a failed load after checking its code, or the word loaded if nothing
  // was thrown, so that an unexpected success shows up as a plain text difference.
  auto loadError = [](const fs::path& folder) -> std::string {
    try {
      MLModel::load(folder);
    } catch (const MLModelError& error) {
      EXPECT_EQ(error.errorCode(), MLModelErrorCode::io);
      return error.what();
    }
    return "loaded";
  };
  EXPECT_EQ(loadError(dir / "Absent.mlmodelc"), "No model folder at " + (dir / "Absent.mlmodelc").string() + ".");

  // Each broken folder starts as a copy of the good one and has one thing spoiled, so the message
  // can be tied to that cause. fs::copy without options takes the files directly in the folder,
  // not those of subfolders.
  fs::copy(good, dir / "NoDescription.mlmodelc");
  fs::remove(dir / "NoDescription.mlmodelc" / "coremldata.bin");
  EXPECT_NE(loadError(dir / "NoDescription.mlmodelc").find("has no coremldata.bin"), std::string::npos);

  fs::copy(good, dir / "Corrupt.mlmodelc");
  // Opening with trunc empties the copied file first, so none of the real program is left behind
  // the text.
  std::ofstream(dir / "Corrupt.mlmodelc" / "model.pt", std::ios::trunc) << "not a TorchScript archive";
  EXPECT_NE(loadError(dir / "Corrupt.mlmodelc").find("Cannot load the model program"), std::string::npos);

  // A description that cannot be read names its file: not JSON, or a shape no array can have.
  fs::copy(good, dir / "BadJson.mlmodelc");
  std::ofstream(dir / "BadJson.mlmodelc" / "coremldata.bin", std::ios::trunc) << "{\"inputs\": [";
  // rfind with position 0 looks only at the start of the string, so this is a test for a prefix.
  // The rest of the message is the JSON library's own wording and is left open.
  EXPECT_EQ(loadError(dir / "BadJson.mlmodelc")
                .rfind("Malformed model description " + (dir / "BadJson.mlmodelc" / "coremldata.bin").string() +
                           ": [json.exception.parse_error.101] ",
                       0),
            0u)
      << loadError(dir / "BadJson.mlmodelc");
  fs::copy(good, dir / "HugeShape.mlmodelc");
  std::ofstream(dir / "HugeShape.mlmodelc" / "coremldata.bin", std::ios::trunc)
      << "{\"inputs\": [{\"name\": \"attention_mask\", \"dataType\": \"int32\", \"shape\": [1, 1000000000000000]}]}";
  // 10^15 elements of 4 bytes are far above 4294967296 bytes. The message names the file, the
  // shape and the feature.
  EXPECT_EQ(loadError(dir / "HugeShape.mlmodelc"),
            "Malformed model description " + (dir / "HugeShape.mlmodelc" / "coremldata.bin").string() +
                ": shape [1, 1000000000000000] of attention_mask is larger than 4294967296 bytes");

  // The description and the arguments of forward must agree in both directions: here a declared
  // input has no argument, and below an argument without a default has no declaration.
  auto extraInput = affine();
  extraInput.input("z", f32, {1});
  EXPECT_EQ(loadError(extraInput.write(dir / "Extra.mlmodelc")), "The declared feature z is not an argument of forward.");

  auto undeclared = ModelForge(R"(
def forward(self, x: Tensor, b: Tensor) -> Dict[str, Tensor]:
    return {"y": x + b}
)");
  undeclared.input("x", f32, {1});
  EXPECT_EQ(loadError(undeclared.write(dir / "Undeclared.mlmodelc")),
            "The forward argument b is neither a declared input nor a declared state.");
}

TEST(MLModel, ConfigurationAndDescriptionAreKept) {
  TempDir dir;
  auto forge = affine();
  forge.metadata("author", "Corvane tests").creatorDefined("sampleRate", "16000");
  MLModelConfiguration configuration;
  configuration.computeUnits = MLComputeUnits::cpuAndNeuralEngine;
  auto model = MLModel::load(forge.write(dir / "Affine.mlmodelc"), configuration);
  EXPECT_EQ(model->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
  // Pins the number behind the enumerator, so that reordering the enum is noticed.
  EXPECT_EQ(static_cast<int>(MLComputeUnits::cpuAndGPU), 1);
  // The loaded description has been written to the folder and read back, so this equality covers
  // the whole way from the forge to the model.
  EXPECT_EQ(model->modelDescription(), forge.description());
  EXPECT_EQ(model->modelDescription().metadata.at("author"), "Corvane tests");
  EXPECT_EQ(model->modelDescription().creatorDefined.at("sampleRate"), "16000");
  EXPECT_GT(MLModel::intraOpThreadCount(), 0);
}

TEST(MLModel, CompilesPackagesBesideTheTarget) {
  TempDir dir;
  auto package = affine().write(dir / "source" / "Affine.mlpackage");
  // The compiled folder takes the stem of the package name, and the target directory did not exist
  // before the call.
  auto compiled = MLModel::compileModel(package, dir / "compiled");
  EXPECT_EQ(compiled, dir / "compiled" / "Affine.mlmodelc");
  EXPECT_TRUE(fs::exists(compiled / "coremldata.bin"));
  std::vector<std::string> entries;
  // Looking at the whole directory, and not just for the expected name, also finds temporary
  // folders that were not cleaned up.
  for (const auto& entry : fs::directory_iterator(dir / "compiled")) entries.push_back(entry.path().filename());
  EXPECT_EQ(entries, std::vector<std::string>{"Affine.mlmodelc"});  // no staging folder left behind

  // Compiling again replaces the older compiled folder.
  std::ofstream(compiled / "stale.txt") << "old";
  MLModel::compileModel(package, dir / "compiled");
  EXPECT_FALSE(fs::exists(compiled / "stale.txt"));
  auto y = MLModel::load(compiled)
               ->prediction(features({{"x", testsupport::arrayOf({1, 4}, f32, {1, 1, 1, 1})}, {"b", testsupport::arrayOf({1, 4}, f32, {0, 1, 2, 3})}}))
               .multiArray("y");
  EXPECT_EQ(valuesOf(*y), (std::vector<double>{2, 3, 4, 5}));

  // The package is validated before anything is put in place: the call must throw and leave no
  // compiled folder under its final name.
  std::ofstream(package / "model.pt", std::ios::trunc) << "garbage";
  EXPECT_THROW(MLModel::compileModel(package, dir / "other"), MLModelError);
  EXPECT_FALSE(fs::exists(dir / "other" / "Affine.mlmodelc"));
}

TEST(MLModel, ConcurrentPredictionsOnOneModel) {
  TempDir dir;
  auto model = MLModel::load(affine().write(dir / "Affine.mlmodelc"));
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run; model and
    // wrong are shared by reference and outlive the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        auto x = testsupport::arrayOf({1, 4}, f32, {double(t), double(i), 1, 2});
        auto b = testsupport::arrayOf({1, 4}, f32, {1, 1, 1, 1});
        auto y = model->prediction(features({{"x", x}, {"b", b}})).multiArray("y");
        // The thread and step numbers are part of the input, so a result that belongs to another
        // thread or an earlier step has the wrong values. Errors are counted in an atomic and
        // checked once after the join.
        if (valuesOf(*y) != std::vector<double>{2.0 * t + 1, 2.0 * i + 1, 3, 5}) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Callers that predict again and again with the same arrays (a decoder's step inputs and state)
// write them between predictions: every prediction reads what they hold then, though the runtime
// makes its view of an array once and keeps it with the array.
TEST(MLModel, ArraysUsedAgainAndAgainAreReadAsTheyHoldAtEachPrediction) {
  TempDir dir;
  auto model = MLModel::load(affine().write(dir / "Affine.mlmodelc"));
  auto shared = testsupport::arrayOf({1, 4}, f32, {1, 1, 1, 1});  // read by every thread at once
  // No view exists before the array's first prediction; the last line of the test shows that one
  // has been made and kept.
  EXPECT_EQ(shared->runtimeView(), nullptr);
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      auto x = MLMultiArray::make({1, 4}, f32, {16, 2});  // padded, written before each prediction
      auto y = MLMultiArray::make({1, 4}, f32);
      MLPredictionOptions options;
      options.outputBackings["y"] = y;
      // The provider is built once and holds the arrays themselves, so the writes to x below must
      // reach the runtime without building it again.
      const auto inputs = features({{"x", x}, {"b", shared}});
      for (int i = 0; i < 50; ++i) {
        // Writing is allowed here because x belongs to this thread alone and no prediction is
        // running on it at that moment; shared is only read.
        for (int k = 0; k < 4; ++k) x->setValue(k, 100.0 * t + i + k);
        model->prediction(inputs, options);
        for (int k = 0; k < 4; ++k) {
          // For t = 1, i = 2 and k = 3, x is 105 and y must be 211. A view that had kept older
          // contents would give the value of an earlier step.
          if ((*y)[k] != 2.0 * (100.0 * t + i + k) + 1) ++wrong;
        }
      }
      // Counted in the same way as a wrong value, since the check runs on a worker thread.
      if (x->runtimeView() == nullptr) ++wrong;  // the view of an input is kept with it
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_NE(shared->runtimeView(), nullptr);
}

TEST(MLModel, OptionalInputsFallBackToTheProgramsDefaults) {
  TempDir dir;
  auto folder = ModelForge(R"(
def forward(self, x: Tensor, scale: float = 3.0, bias: Optional[Tensor] = None) -> Dict[str, Tensor]:
    y = x * scale
    if bias is not None:
        y = y + bias
    return {"y": y}
)")
                    .input("x", f32, {2})
                    .scalarInput("scale", MLFeatureType::doubleValue, true)
                    .output("y", f32, {2})
                    .write(dir / "Optional.mlmodelc");
  // "bias" is not declared: forward's default (None) is used.
  auto model = MLModel::load(folder);
  auto x = testsupport::arrayOf({2}, f32, {1, 2});
  // Without scale the program's own default of 3 applies, which gives {3, 6}.
  EXPECT_EQ(valuesOf(*model->prediction(features({{"x", x}})).multiArray("y")), (std::vector<double>{3, 6}));
  // The feature is declared as a double and given an int64; numbers convert, so 5 is taken as 5.0.
  auto scaled = model->prediction(features({{"x", x}, {"scale", MLFeatureValue::int64(5)}})).multiArray("y");
  EXPECT_EQ(valuesOf(*scaled), (std::vector<double>{5, 10}));
}

TEST(MLModel, ADeclaredOutputTheProgramDoesNotReturnIsAnError) {
  TempDir dir;
  // The program still returns y alone, while the description now promises logits too.
  auto forge = affine();
  forge.output("logits", f32, {1, 4});
  // The load succeeds: which names a dictionary holds is known only after the program has run, so
  // the error comes with the prediction. It has its own code, customModel, which sets it apart
  // from wrong inputs and unreadable folders.
  auto model = MLModel::load(forge.write(dir / "Affine.mlmodelc"));
  try {
    model->prediction(features({{"x", testsupport::arrayOf({1, 4}, f32, {1, 1, 1, 1})}, {"b", testsupport::arrayOf({1, 4}, f32, {0, 0, 0, 0})}}));
    ADD_FAILURE() << "a missing output went unnoticed";
  } catch (const MLModelError& error) {
    EXPECT_EQ(error.errorCode(), MLModelErrorCode::customModel);
    EXPECT_STREQ(error.what(), "The model Affine.mlmodelc did not return its declared output logits.");
  }
}

// Outputs are named by the program's dictionary, in whatever order it builds it: declared ones
// take their declared type (or their backing), undeclared ones come back in their own type. A
// program that returns one tensor gives the model's only declared output.
TEST(MLModel, EveryReturnedTensorComesBackUnderItsNameWhateverTheProgramsOrder) {
  TempDir dir;
  // The program builds its dictionary in an order that is neither sorted nor the declared one and
  // puts an undeclared entry in the middle, so matching outputs by position would give wrong
  // values.
  auto dictionary = ModelForge(R"(
def forward(self, x: Tensor) -> Dict[str, Tensor]:
    return {"zeta": x * 2.0, "extra": x.long() + 1, "alpha": x + 0.5, "mid": x * 0.0 + 7.0}
)")
                        .input("x", f32, {2})
                        .output("zeta", f32, {2})
                        .output("alpha", f16, {2})
                        .output("mid", f32, {2})
                        .write(dir / "Named.mlmodelc");
  auto model = MLModel::load(dictionary);
  MLPredictionOptions options;
  auto backing = MLMultiArray::make({2}, f32);
  options.outputBackings["mid"] = backing;
  // For x = {1, 3} the program gives zeta {2, 6}, extra {2, 4}, alpha {1.5, 3.5} and mid {7, 7}.
  // The four differ, so a swapped name is noticed.
  const auto result = model->prediction(features({{"x", testsupport::arrayOf({2}, f32, {1, 3})}}), options);
  EXPECT_EQ(result.featureNames(), (std::set<std::string>{"alpha", "extra", "mid", "zeta"}));
  const auto alpha = result.multiArray("alpha");
  EXPECT_EQ(alpha->dataType(), f16);
  EXPECT_EQ(valuesOf(*alpha), (std::vector<double>{1.5, 3.5}));
  EXPECT_EQ(valuesOf(*result.multiArray("zeta")), (std::vector<double>{2, 6}));
  const auto extra = result.multiArray("extra");
  EXPECT_EQ(extra->dataType(), i32);  // undeclared: the program's integers as int32
  EXPECT_EQ(valuesOf(*extra), (std::vector<double>{2, 4}));
  // mid is handed back as the backing object itself, while the outputs without a backing get
  // arrays of their own.
  EXPECT_EQ(result.multiArray("mid"), backing);
  EXPECT_EQ(valuesOf(*backing), (std::vector<double>{7, 7}));

  auto single = ModelForge(R"(
def forward(self, x: Tensor) -> Tensor:
    return x * 3.0
)")
                    .input("x", f32, {2})
                    .output("tripled", f32, {2})
                    .write(dir / "Single.mlmodelc");
  // The model is a temporary that is gone after this statement, so the result must not depend on
  // it. A bare tensor carries no name and takes the one declared, tripled.
  const auto tripled = MLModel::load(single)->prediction(features({{"x", testsupport::arrayOf({2}, f32, {1, 3})}}));
  EXPECT_EQ(tripled.featureNames(), std::set<std::string>{"tripled"});
  EXPECT_EQ(valuesOf(*tripled.multiArray("tripled")), (std::vector<double>{3, 9}));
}

namespace {

// Two methods over one state: prefill stores 3x in the cache, decode adds y to the cache and
// returns it times 10.
ModelForge prefillAndDecode() {
  // Both methods take the cache as an argument and change it in place. Returning cache + 0.0 gives
  // a new tensor, so z is separate from the state even inside the program.
  ModelForge forge(R"(
def prefill(self, x: Tensor, cache: Tensor) -> Dict[str, Tensor]:
    cache.copy_(3.0 * x)
    return {"z": cache + 0.0}

def decode(self, y: Tensor, cache: Tensor) -> Dict[str, Tensor]:
    cache.add_(y)
    return {"z": cache * 10.0}
)");
  // function() opens a section, and the calls chained to it describe that function alone. Both
  // sections declare cache with the same type and shape, so one state can serve the two.
  forge.function("prefill").input("x", f32, {2}).state("cache", f32, {2}).output("z", f32, {2});
  forge.function("decode").input("y", f32, {2}).state("cache", f32, {2}).output("z", f32, {2});
  return forge;
}

// A configuration that differs from the default only in the function to run.
MLModelConfiguration runningFunction(std::string name) {
  MLModelConfiguration configuration;
  configuration.functionName = std::move(name);
  return configuration;
}

}  // namespace

TEST(MLModel, EachFunctionOfAMultiFunctionModelRunsByName) {
  TempDir dir;
  const auto folder = prefillAndDecode().write(dir / "TwoSteps.mlmodelc");
  EXPECT_EQ(MLModel::functionNames(folder), (std::vector<std::string>{"decode", "prefill"}));
  // A folder without a functions map still lists one function, forward.
  EXPECT_EQ(MLModel::functionNames(affine().write(dir / "Affine.mlmodelc")), std::vector<std::string>{"forward"});

  auto prefill = MLModel::load(folder, runningFunction("prefill"));
  EXPECT_EQ(prefill->configuration().functionName, "prefill");
  EXPECT_EQ(prefill->modelDescription().inputDescriptionsByName.count("x"), 1u);
  EXPECT_TRUE(prefill->modelDescription().functionDescriptionsByName.empty());
  // withFunction makes a sibling of the loaded model for another function; unlike a separate load,
  // the two accept each other's states.
  auto decode = prefill->withFunction("decode");
  EXPECT_EQ(decode->modelDescription().inputDescriptionsByName.count("y"), 1u);
  // A loaded model lists every function of its folder, whichever it runs.
  EXPECT_EQ(prefill->functionNames(), (std::vector<std::string>{"decode", "prefill"}));
  EXPECT_EQ(decode->functionNames(), (std::vector<std::string>{"decode", "prefill"}));

  // One state, the two functions in turn.
  auto state = prefill->makeState();
  // prefill stores 3x, which is {3, 6}. decode then adds {1, 1} to the same cache, making {4, 7},
  // and returns {40, 70}.
  auto z = prefill->prediction(features({{"x", testsupport::arrayOf({2}, f32, {1, 2})}}), *state).multiArray("z");
  EXPECT_EQ(valuesOf(*z), (std::vector<double>{3, 6}));
  z = decode->prediction(features({{"y", testsupport::arrayOf({2}, f32, {1, 1})}}), *state).multiArray("z");
  EXPECT_EQ(valuesOf(*z), (std::vector<double>{40, 70}));
  // The other direction: a state made by decode starts at zero, so {2, 2} gives {20, 20}. prefill
  // then overwrites the cache with {0, 3}, while the first state keeps its {4, 7}.
  auto fromDecode = decode->makeState();
  z = decode->prediction(features({{"y", testsupport::arrayOf({2}, f32, {2, 2})}}), *fromDecode).multiArray("z");
  EXPECT_EQ(valuesOf(*z), (std::vector<double>{20, 20}));
  prefill->prediction(features({{"x", testsupport::arrayOf({2}, f32, {0, 1})}}), *fromDecode);
  EXPECT_EQ(valuesOf(*fromDecode->multiArray("cache")), (std::vector<double>{0, 3}));
  EXPECT_EQ(valuesOf(*state->multiArray("cache")), (std::vector<double>{4, 7}));

  // A function loaded on its own runs the same way; its states are its own.
  auto decodeAlone = MLModel::load(folder, runningFunction("decode"));
  auto own = decodeAlone->makeState();
  z = decodeAlone->prediction(features({{"y", testsupport::arrayOf({2}, f32, {5, 6})}}), *own).multiArray("z");
  EXPECT_EQ(valuesOf(*z), (std::vector<double>{50, 60}));
  // decodeAlone was loaded separately, so it refuses the state made by prefill although both came
  // from one folder.
  EXPECT_THROW(decodeAlone->prediction(features({{"y", testsupport::arrayOf({2}, f32, {1, 1})}}), *state), MLModelError);

  // Compiling validates every function.
  TempDir packages;
  const auto package = prefillAndDecode().write(packages / "TwoSteps.mlpackage");
  const auto compiled = MLModel::compileModel(package);
  EXPECT_EQ(MLModel::functionNames(compiled), (std::vector<std::string>{"decode", "prefill"}));
}

TEST(MLModel, FunctionsTheModelCannotRunFailWithTheirOwnMessages) {
  TempDir dir;
  const std::string source = R"(
def prefill(self, x: Tensor) -> Dict[str, Tensor]:
    return {"z": x + 1.0}

def decode(self, x: Tensor) -> Dict[str, Tensor]:
    return {"z": x - 1.0}
)";
  // Describes prefill only: decode is a method the description leaves out.
  const auto described = ModelForge(source).function("prefill").input("x", f32, {2}).output("z", f32, {2})
                             .write(dir / "OneDescribed.mlmodelc");
  // Describes a function "rescore" that the program lacks.
  const auto overDescribed = ModelForge(source)
                                 .function("prefill").input("x", f32, {2}).output("z", f32, {2})
                                 .function("rescore").input("x", f32, {2}).output("z", f32, {2})
                                 .write(dir / "Overdescribed.mlmodelc");
  // The code tells who has to act: parameters for a function name the caller got wrong, io for a
  // folder whose description and program disagree.
  struct Case {
    const char* label;
    fs::path folder;
    std::string function;
    MLModelErrorCode code;
    std::string message;
  };
  // The last case asks for prefill, which is described and present, and still fails because of
  // rescore: the load checks each described function, not just the one to run.
  const Case cases[] = {
      {"unknown name", described, "encode", MLModelErrorCode::parameters,
       "The model OneDescribed.mlmodelc has no function encode (its functions: prefill)."},
      {"default name of a model without forward", described, "forward", MLModelErrorCode::parameters,
       "The model OneDescribed.mlmodelc has no function forward (its functions: prefill)."},
      {"method missing from the description", described, "decode", MLModelErrorCode::parameters,
       "The model OneDescribed.mlmodelc does not describe its program's method decode, so it cannot be run as a "
       "function (described functions: prefill)."},
      {"described function missing from the program", overDescribed, "prefill", MLModelErrorCode::io,
       "The description of the model Overdescribed.mlmodelc names the function rescore, but its program " +
           (overDescribed / "model.pt").string() + " has no method rescore."},
  };
  for (const Case& c : cases) {
    try {
      MLModel::load(c.folder, runningFunction(c.function));
      ADD_FAILURE() << c.label << ": loaded";
    } catch (const MLModelError& error) {
      EXPECT_EQ(error.errorCode(), c.code) << c.label;
      EXPECT_EQ(std::string(error.what()), c.message) << c.label;
    }
  }
  // The same checks guard a sibling made from a loaded model.
  auto prefill = MLModel::load(described, runningFunction("prefill"));
  // The refused sibling leaves the loaded model usable: prefill still returns x + 1, that is {2,
  // 3}.
  EXPECT_THROW(prefill->withFunction("decode"), MLModelError);
  EXPECT_EQ(valuesOf(*prefill->prediction(features({{"x", testsupport::arrayOf({2}, f32, {1, 2})}})).multiArray("z")),
            (std::vector<double>{2, 3}));
}

TEST(CompiledModelInstall, InstallsOnceAndKeepsACompleteFolder) {
  TempDir dir;
  const auto package = affine().write(dir / "Affine.mlpackage");
  const auto target = dir / "Affine.mlmodelc";
  EXPECT_FALSE(platform::ml::isCompiledModelFolder(target));
  // The return value is the target itself, so a caller can pass it straight on to the load.
  EXPECT_EQ(platform::ml::installCompiledModel(package, target), target);
  EXPECT_TRUE(platform::ml::isCompiledModelFolder(target));

  // A complete folder already in place is used as it is: nothing removes or replaces it.
  std::ofstream(target / "marker.txt") << "kept";
  // The marker shows whether the folder was touched: it survives this call, and is gone once an
  // incomplete folder has been replaced.
  EXPECT_EQ(platform::ml::installCompiledModel(package, target), target);
  EXPECT_TRUE(fs::exists(target / "marker.txt"));

  // An incomplete folder (an interrupted copy) is replaced by a compiled one.
  fs::remove(target / "coremldata.bin");
  // Taking away the description is enough to make the folder count as incomplete.
  platform::ml::installCompiledModel(package, target);
  EXPECT_TRUE(platform::ml::isCompiledModelFolder(target));
  EXPECT_FALSE(fs::exists(target / "marker.txt"));

  // A target of another name than the package's stem.
  const auto other = platform::ml::installCompiledModel(package, dir / "Renamed.mlmodelc");
  EXPECT_TRUE(platform::ml::isCompiledModelFolder(other));
  std::vector<std::string> entries;
  for (const auto& entry : fs::directory_iterator(dir.path())) entries.push_back(entry.path().filename());
  // A directory is listed in no particular order, so the names are sorted before they are
  // compared.
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"Affine.mlmodelc", "Affine.mlpackage", "Renamed.mlmodelc"}));
}

TEST(CompiledModelInstall, LoadersRacingOnOnePackageAllGetTheCompleteFolder) {
  TempDir dir;
  const auto package = affine().write(dir / "Affine.mlpackage");
  const auto target = dir / "Affine.mlmodelc";
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      try {
        if (platform::ml::installCompiledModel(package, target) != target) ++failures;
        // The load comes straight after the install returns. If a thread could be given a target
        // that another one was still filling, this would throw and count as a failure.
        MLModel::load(target);
      } catch (const std::exception&) {
        // An exception that left a thread function would end the whole program, so it is turned
        // into a count here.
        ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 2U);  // the package and its compiled folder; no staging folder left behind
}

TEST(CompiledModelInstall, APackageThatDoesNotValidateInstallsNothing) {
  TempDir dir;
  const auto package = affine().write(dir / "Affine.mlpackage");
  std::ofstream(package / "model.pt", std::ios::trunc) << "garbage";
  // The broken program is found before the target is put in place, so a failed install cannot
  // later be taken for a complete folder.
  EXPECT_THROW(platform::ml::installCompiledModel(package, dir / "Affine.mlmodelc"), MLModelError);
  EXPECT_FALSE(fs::exists(dir / "Affine.mlmodelc"));
}

namespace {

// Reuses a freed output block across threads and tells what was kept.
std::string tensorMemoryReuse() {
  TempDir dir;
  // 32768 floats of 4 bytes are 131072 bytes, above the 64 KiB from which freed blocks are kept.
  // The report expects this very number.
  constexpr std::int64_t width = 32768;  // 128 KiB of float
  ModelForge tripled(R"(
def forward(self, x: Tensor) -> Dict[str, Tensor]:
    return {"y": x * 3.0}
)");
  tripled.input("x", f32, {1, width}).output("y", f32, {1, width});
  auto big = MLModel::load(tripled.write(dir / "Tripled.mlmodelc"));
  auto small = MLModel::load(affine().write(dir / "Affine.mlmodelc"));
  std::vector<double> ramp(width);
  // Values up to 999 stay exact in float32 when tripled, so the reused block can be checked by
  // equality.
  for (std::int64_t k = 0; k < width; ++k) ramp[static_cast<std::size_t>(k)] = static_cast<double>(k % 1000);
  const auto x = testsupport::arrayOf({1, width}, f32, ramp);
  // Returns just the output array; the result provider is gone when the lambda returns, so the
  // caller holds the last reference and decides when the block is freed.
  const auto predict = [&] { return big->prediction(features({{"x", x}})).multiArray("y"); };
  (void)predict();  // the program's first run, before anything is kept

  // From here on freed tensor blocks are kept. The count is read at once and must be 0, since
  // earlier frees went back to the C library.
  MLModel::keepFreedTensorMemoryForReuse();
  const std::size_t keptAtFirst = MLModel::keptTensorMemoryBytes();
  // The first thread stays alive until the second has predicted, so that the C library
  // cannot hand the first thread's heap on to the second.
  std::shared_ptr<MLMultiArray> first;
  std::shared_ptr<MLMultiArray> second;
  // The two promises set the order: the first thread predicts and reports, its output is released,
  // the second thread predicts, and only then may the first thread end.
  std::promise<void> secondDone;
  std::promise<void> firstDone;
  std::thread firstThread([&] {
    first = predict();
    firstDone.set_value();
    // Keeps the first thread alive. Without this wait its heap could pass to the second thread,
    // and the same address would then prove nothing about the kept blocks.
    secondDone.get_future().wait();
  });
  firstDone.get_future().wait();
  // The address is remembered only to be compared later; the block is freed below and must not be
  // read through this pointer.
  void* firstBlock = first->dataPointer();
  const std::size_t keptWhileHeld = MLModel::keptTensorMemoryBytes();
  first.reset();
  // Counted as a difference, so that blocks the first prediction itself may have left are not
  // included. The output alone makes 131072.
  const std::size_t keptOnRelease = MLModel::keptTensorMemoryBytes() - keptWhileHeld;
  // Joined at once, so the second prediction is finished before the first thread is told to go on
  // and before second is read here.
  std::thread([&] { second = predict(); }).join();
  secondDone.set_value();
  firstThread.join();
  const bool sameBlock = second->dataPointer() == firstBlock;
  // The same block alone would not be enough: its contents must be the new result in full.
  const bool tripledRight = valuesOf(*second) == [&] {
    std::vector<double> expected(ramp);
    for (double& value : expected) value *= 3.0;
    return expected;
  }();
  // While second holds the block it does not count as kept, so the total is 0 again.
  const std::size_t keptWhileReused = MLModel::keptTensorMemoryBytes();
  second.reset();

  // Read after second has been released, so the large block is already in the total and the
  // difference below shows the small prediction alone.
  const std::size_t keptBeforeSmall = MLModel::keptTensorMemoryBytes();
  auto b = testsupport::arrayOf({1, 4}, f32, {10, 20, 30, 40});
  auto y = small->prediction(features({{"x", testsupport::arrayOf({1, 4}, f32, {1, 2, 3, 4})}, {"b", b}}))
               .multiArray("y");
  // The output of four floats takes 16 bytes, far below 64 KiB, so freeing it must leave the total
  // unchanged.
  y.reset();
  const std::size_t keptAfterSmall = MLModel::keptTensorMemoryBytes();

  // Released, the kept blocks go back to the C library; the keeping goes on.
  MLModel::releaseKeptTensorMemory();
  const std::size_t keptAfterRelease = MLModel::keptTensorMemoryBytes();
  (void)predict();
  // The output of the last prediction is dropped at once, so its block is kept again. The report
  // turns this into 0 or 1, because more than that one block may be counted.
  const std::size_t keptAgain = MLModel::keptTensorMemoryBytes();

  // The findings are put into one line of text because the parent process sees nothing of the
  // child but its error output and exit code.
  return "kept at first " + std::to_string(keptAtFirst) + ", on release " + std::to_string(keptOnRelease) +
         ", same block " + std::to_string(sameBlock) + ", right " + std::to_string(tripledRight) +
         ", kept while reused " + std::to_string(keptWhileReused) + ", small kept " +
         std::to_string(keptAfterSmall - keptBeforeSmall) + ", after release " + std::to_string(keptAfterRelease) +
         ", kept again " + std::to_string(keptAgain >= 131072);
}

// The same in the child process of a death test.
[[noreturn]] void reportTensorMemoryReuse() {
  std::fprintf(stderr, "%s\n", tensorMemoryReuse().c_str());
  // Ends the child with the code the parent expects. A death test counts as failed if its
  // statement returns, so this function must not.
  std::exit(0);
}

}  // namespace

// Kept tensor memory is process-wide from the first call on, so the test runs in a child process
// of its own. A block that a model's output leaves when it is released serves the next tensor of
// that size on another thread, where the C library would have served that thread's own heap;
// blocks below 64 KiB go back to the C library, and so do the kept ones when they are released.
TEST(MLModel, FreedTensorMemoryServesTheNextTensorOfItsSizeOnAnyThread) {
  // In this style the child starts the test program afresh and runs only this test, so it begins
  // without the models, threads and memory of earlier tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The text is matched as a pattern within the child's error output, so other lines printed there
  // do no harm.
  EXPECT_EXIT(reportTensorMemoryReuse(), testing::ExitedWithCode(0),
              "kept at first 0, on release 131072, same block 1, right 1, kept while reused 0, small kept 0, "
              "after release 0, kept again 1");
}
