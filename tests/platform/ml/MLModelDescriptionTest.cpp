/*
 * Checks how a model description travels to JSON or a file and back, which JSON it refuses, and
 * how a feature decides whether a value fits it. sample() builds a description with inputs, an
 * output, a state and metadata, and the tests compare whole descriptions with == or pick single
 * features from it. Descriptions with a functions map are built from the same parts, so that
 * asking for one function can be checked against the plain form. Refusals are checked by error
 * code and by the start of the message.
 */
#include "platform/ml/MLModelDescription.hpp"

#include <gtest/gtest.h>

#include "platform/ml/MLError.hpp"
#include "tests/support/TempDir.hpp"

using namespace platform::ml;

namespace {

MLModelDescription sample() {
  MLModelDescription description;
  MLFeatureDescription frames{"frames", MLFeatureType::multiArray, false,
                              MLMultiArrayConstraint{{1, 80, 100}, MLMultiArrayDataType::float16, {}}};
  frames.multiArrayConstraint->shapeConstraint.type = MLMultiArrayShapeConstraint::Type::range;
  // Each pair is the least and greatest size of one dimension, and -1 as the greatest means no
  // upper bound: 5000 in the last dimension fits later on, while 0 there and 81 in the middle do
  // not.
  frames.multiArrayConstraint->shapeConstraint.sizeRangeForDimension = {{1, 1}, {80, 80}, {1, -1}};
  MLFeatureDescription tokens{"tokens", MLFeatureType::multiArray, false,
                              MLMultiArrayConstraint{{1, 4}, MLMultiArrayDataType::int32, {}}};
  tokens.multiArrayConstraint->shapeConstraint.type = MLMultiArrayShapeConstraint::Type::enumerated;
  tokens.multiArrayConstraint->shapeConstraint.enumeratedShapes = {{1, 4}, {1, 8}};
  // step is the one feature whose third field is true, and step and language carry no array
  // constraint, so the round trip would also show a lost flag or a constraint that appears from
  // nowhere.
  description.inputDescriptionsByName = {{"frames", frames},
                                         {"tokens", tokens},
                                         {"step", {"step", MLFeatureType::int64, true, std::nullopt}},
                                         {"language", {"language", MLFeatureType::string, false, std::nullopt}}};
  description.outputDescriptionsByName = {
      {"logits", {"logits", MLFeatureType::multiArray, false, MLMultiArrayConstraint{{1, 10}, MLMultiArrayDataType::float32, {}}}}};
  description.stateDescriptionsByName = {
      {"cache", {"cache", MLFeatureType::multiArray, false, MLMultiArrayConstraint{{2, 3}, MLMultiArrayDataType::float64, {}}}}};
  description.metadata = {{"author", "Corvane"}};
  description.creatorDefined = {{"vocabSize", "1025"}};
  return description;
}

}  // namespace

TEST(MLModelDescription, JsonRoundTripKeepsEveryField) {
  const auto description = sample();
  EXPECT_EQ(MLModelDescription::fromJSON(description.toJSON()), description);
  testsupport::TempDir dir;
  description.write(dir / "coremldata.bin");
  EXPECT_EQ(MLModelDescription::read(dir / "coremldata.bin"), description);
  // A file that is not there gives the same exception type as text that cannot be parsed.
  EXPECT_THROW(MLModelDescription::read(dir / "absent.bin"), MLModelError);
}

TEST(MLModelDescription, FunctionsMapRoundTripsAndEachFunctionReadsAlone) {
  const MLModelDescription single = sample();
  // A description without a functions map counts as having one function, forward, and that
  // function is the description itself.
  EXPECT_EQ(single.functionNames(), std::vector<std::string>{"forward"});
  EXPECT_EQ(single.function("forward"), single);
  EXPECT_EQ(single.function("decode"), std::nullopt);

  MLModelDescription multiple;
  multiple.metadata = single.metadata;
  multiple.creatorDefined = single.creatorDefined;
  multiple.functionDescriptionsByName["prefill"] = {single.inputDescriptionsByName, single.outputDescriptionsByName,
                                                    single.stateDescriptionsByName};
  // decode takes tokens alone, so its input count of 1 tells it apart from prefill, which copies
  // all three feature maps of the sample.
  multiple.functionDescriptionsByName["decode"] = {{{"tokens", single.inputDescriptionsByName.at("tokens")}},
                                                   single.outputDescriptionsByName, single.stateDescriptionsByName};
  const std::string json = multiple.toJSON();
  EXPECT_NE(json.find("\"functions\""), std::string::npos);
  EXPECT_EQ(MLModelDescription::fromJSON(json), multiple);
  // Names come back sorted, decode before prefill, although prefill was added first; with the map
  // present, forward is no longer implied.
  EXPECT_EQ(multiple.functionNames(), (std::vector<std::string>{"decode", "prefill"}));
  EXPECT_EQ(multiple.function("forward"), std::nullopt);

  const auto prefill = multiple.function("prefill");
  ASSERT_TRUE(prefill);
  EXPECT_EQ(*prefill, single);  // the same features, metadata kept, no functions map
  const auto decode = multiple.function("decode");
  ASSERT_TRUE(decode);
  EXPECT_EQ(decode->inputDescriptionsByName.size(), 1u);
  EXPECT_EQ(decode->stateDescriptionsByName, single.stateDescriptionsByName);
  EXPECT_TRUE(decode->functionDescriptionsByName.empty());
  EXPECT_EQ(decode->metadata.at("author"), "Corvane");
}

TEST(MLModelDescription, MalformedDescriptionsAreIoErrors) {
  // The brackets close properly, so the depth of 200,000 is what this text is refused for.
  const std::string deep = "{\"metadata\": {\"a\": " + std::string(200'000, '[') + std::string(200'000, ']') + "}}";
  // Some sizes sit right at an edge: 8589934592 times 2147483648 is 2^64, which wraps to exactly 0
  // in 64 bits, and 536870913 doubles take 4294967304 bytes, 8 more than a cap of 4294967296.
  const std::string cases[] = {
      // Shapes no array can have: counts or byte sizes that overflow 64 bits or pass the cap.
      "{\"states\": [{\"name\": \"s\", \"shape\": [4294967296, 4294967296, 2]}]}",
      "{\"states\": [{\"name\": \"s\", \"shape\": [8589934592, 2147483648]}]}",
      "{\"inputs\": [{\"name\": \"x\", \"shape\": [1000000, 1000000, 1000000]}]}",
      "{\"inputs\": [{\"name\": \"x\", \"dataType\": \"double\", \"shape\": [1, 536870913]}]}",
      "{\"inputs\": [{\"name\": \"x\", \"shape\": [2, -3]}]}",
      "{\"inputs\": [{\"name\": \"x\", \"shapeConstraint\": {\"enumerated\": [[1, 4], [9223372036854775807, 2]]}}]}",
      // Shape constraints of the wrong JSON type, or naming nothing.
      "{\"inputs\": [{\"name\": \"x\", \"shapeConstraint\": [[1, 4]]}]}",
      "{\"inputs\": [{\"name\": \"x\", \"shapeConstraint\": \"ranges\"}]}",
      "{\"inputs\": [{\"name\": \"x\", \"shapeConstraint\": {\"enumerated\": 3}}]}",
      "{\"inputs\": [{\"name\": \"x\", \"shapeConstraint\": {\"ranges\": {\"a\": 1}}}]}",
      "{\"inputs\": [{\"name\": \"x\", \"shapeConstraint\": {\"ranges\": [[4, 2]]}}]}",
      "{\"inputs\": [{\"name\": \"x\", \"shapeConstraint\": {}}]}",
      // Nesting that would exhaust the stack of whatever walks the value.
      deep,
      "[1, 2]",
      "{\"inputs\": {}}",
      "{\"inputs\": [{\"type\": \"multiArray\"}]}",
      "{\"inputs\": [{\"name\": \"x\", \"dataType\": \"int8\"}]}",
      "{\"inputs\": [{\"name\": \"x\", \"type\": \"image\"}]}",
      "{\"inputs\": [{\"name\": \"x\", \"shape\": [1, \"a\"]}]}",
      "{\"inputs\": [{\"name\": \"x\"}, {\"name\": \"x\"}]}",
      "{\"inputs\": [{\"name\": \"x\", \"shapeConstraint\": {\"ranges\": [[1]]}}]}",
      "{\"inputs\": [",
      // Function maps: not an object, empty, beside top-level features, or with broken entries.
      "{\"functions\": []}",
      "{\"functions\": {}}",
      "{\"functions\": {\"decode\": {}}, \"inputs\": []}",
      "{\"functions\": {\"decode\": {}}, \"states\": [{\"name\": \"s\"}]}",
      "{\"functions\": {\"\": {}}}",
      "{\"functions\": {\"decode\": [1]}}",
      "{\"functions\": {\"decode\": {\"inputs\": [{\"name\": \"x\", \"dataType\": \"int8\"}]}}}",
      "{\"functions\": {\"decode\": {\"outputs\": [{\"name\": \"y\"}, {\"name\": \"y\"}]}}}",
  };
  for (const std::string& json : cases) {
    // ADD_FAILURE lets the loop go on to the next case, and substr keeps the 400,000 brackets of
    // the deep case out of the log. An exception of another type is not caught here and fails the
    // test.
    try {
      MLModelDescription::fromJSON(json);
      ADD_FAILURE() << "accepted: " << json.substr(0, 200);
    } catch (const MLModelError& error) {
      EXPECT_EQ(error.errorCode(), MLModelErrorCode::io) << json.substr(0, 200);
      EXPECT_TRUE(std::string(error.what()).starts_with("Malformed model description: ")) << error.what();
    }
  }
}

TEST(MLModelDescription, NestingUpToTheLimitAndBracketsInsideStringsAreRead) {
  // 60 arrays inside the metadata object inside the root make 62 levels. The eight brackets in the
  // string must not count as nesting, nor may its escaped quote end it early.
  const std::string nested = std::string(60, '[') + std::string(60, ']');
  const auto description = MLModelDescription::fromJSON(
      "{\"metadata\": {\"brackets\": \"[[[[{{{{\\\"\", \"nested\": " + nested + "}}");
  EXPECT_EQ(description.metadata.at("brackets"), "[[[[{{{{\"");
  // The nested array is not a string, so it is kept as its JSON text and comes back character for
  // character.
  EXPECT_EQ(description.metadata.at("nested"), nested);
}

TEST(MLModelDescription, ShapeConstraintsDecideWhatFits) {
  const auto description = sample();
  const auto& frames = description.inputDescriptionsByName.at("frames");
  const auto& tokens = description.inputDescriptionsByName.at("tokens");
  struct Case {
    const MLFeatureDescription* feature;
    std::vector<std::int64_t> shape;
    MLMultiArrayDataType type;
    bool fits;
  };
  const Case cases[] = {
      {&frames, {1, 80, 1}, MLMultiArrayDataType::float16, true},
      {&frames, {1, 80, 5000}, MLMultiArrayDataType::float16, true},
      {&frames, {1, 80, 0}, MLMultiArrayDataType::float16, false},
      {&frames, {1, 81, 10}, MLMultiArrayDataType::float16, false},
      {&frames, {1, 80, 10}, MLMultiArrayDataType::float32, false},
      {&tokens, {1, 8}, MLMultiArrayDataType::int32, true},
      {&tokens, {1, 6}, MLMultiArrayDataType::int32, false},
  };
  for (const auto& c : cases) {
    // mismatch gives an empty string when the value fits and the reason when it does not, so one
    // call serves both outcomes and the reason is printed if the expectation fails.
    auto why = c.feature->mismatch(MLFeatureValue(MLMultiArray::make(c.shape, c.type)));
    EXPECT_EQ(why.empty(), c.fits) << c.feature->name << " " << describeShape(c.shape) << ": " << why;
  }
  const auto& step = description.inputDescriptionsByName.at("step");
  EXPECT_EQ(step.mismatch(MLFeatureValue::int64(3)), "");
  EXPECT_EQ(step.mismatch(MLFeatureValue::float64(3.0)), "");  // numbers convert
  // Text is not parsed as a number: the string 3 is refused although the numbers 3 and 3.0 are
  // taken.
  EXPECT_EQ(step.mismatch(MLFeatureValue::string("3")), "Feature step expects type int64 but was given string.");
}
