#include "tools/grammar_builder/Tags.hpp"

namespace gb {

Fst tag_field(const std::string& name, const Fst& value) {
  return concat({insert(name + ": \""), value, insert("\" ")});
}

Fst tag_block(const std::string& name, const Fst& body) { return concat({insert(name + " { "), body, insert("}")}); }

Fst tag_token(const Fst& body) { return concat({insert("tokens { "), body, insert(" }")}); }

Fst name_token(const Fst& text) { return tag_token(concat({insert("name: \""), text, insert("\"")})); }

Fst tag_preserve_order() { return insert("preserve_order: true "); }

const std::string& white_space_chars() {
  static const std::string chars = " \t\n\r\v\f\xC2\xA0\xE2\x80\xAF\xE3\x80\x80";
  return chars;
}

namespace {

bool is_ascii_digit(int byte) { return byte >= '0' && byte <= '9'; }

bool is_ascii_alnum(int byte) { return is_ascii_digit(byte) || (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z'); }

// Copies any text and may write the marker between two characters (or at either end), but never
// between two characters of a run. States: 0 after anything else (or at the start), 1 after a run
// character, 2 after a run character and a marker, 3 after anything else and a marker.
Fst touch_places(Arc::Label marker, bool (*in_run)(int)) {
  Fst f;
  for (int s = 0; s < 4; ++s) {
    f.AddState();
    f.SetFinal(s, Weight::One());
  }
  f.SetStart(0);
  for (Arc::Label byte = 1; byte <= 244; ++byte) {
    const bool run = in_run(static_cast<int>(byte));
    const Arc::StateId next = run ? 1 : 0;
    for (Arc::StateId from : {0, 1, 3}) f.AddArc(from, Arc(byte, byte, Weight::One(), next));
    if (!run) f.AddArc(2, Arc(byte, byte, Weight::One(), 0));
  }
  f.AddArc(0, Arc(0, marker, Weight::One(), 3));
  f.AddArc(1, Arc(0, marker, Weight::One(), 2));
  return f;
}

// Tokens that touch read a marker no text holds (UTF-8 never has byte 0xF5); composing with
// touch_places lets the marker stand only where no run is split, and removes it from the input
// again.
constexpr Arc::Label kMarker = 0xF5;

// token: every token, starting with input (read_first).
Fst unsplit_token_sequence(const Fst& token, bool (*in_run)(int)) {
  const Fst ws = chars(white_space_chars());
  // Every token is followed by one space (the trailing one is harmless to the tag reader), so the
  // token grammar appears once. Tokens that touch without white space pay a little, so that a
  // class never ends inside a word ("5 mines" is not 5 m + "ines").
  const Fst separator = unite({concat({del(plus(ws)), insert(" ")}), cross(std::string(1, static_cast<char>(kMarker)), " ", kTouchWeight)});
  return compose(touch_places(kMarker, in_run), concat({del(star(ws)), plus(concat({token, separator}))}));
}

}  // namespace

// read_first writes what each token wrote before its first symbol as a chain of its own after that
// symbol; optimizing again merges the chains where they write alike ("tokens { ", a class name
// several tokens share), so that each token start costs the text's expansion every distinct write
// once rather than once for every token that may start there.
Fst whole_run_token_sequence(const Fst& any_token) {
  return unsplit_token_sequence(optimize(read_first(optimize(any_token))), is_ascii_alnum);
}

Fst whole_digit_run_token_sequence(const Fst& any_token, bool keep_spaces) {
  if (!keep_spaces) return unsplit_token_sequence(read_first(optimize(any_token)), is_ascii_digit);
  // Every token touches the next one here (white space is a token of its own), so every token is
  // followed by a marker.
  const Fst ws = chars(white_space_chars());
  const Fst token = unite({read_first(optimize(any_token)), read_first(name_token(plus(ws)))});
  return compose(touch_places(kMarker, is_ascii_digit), plus(concat({token, cross(std::string(1, static_cast<char>(kMarker)), " ")})));
}

Fst vspaces() { return del(star(accept(" "))); }

Fst vfield(const std::string& name, const Fst& value_reader) {
  return concat({del(name + ":"), vspaces(), del("\""), value_reader, del("\""), vspaces()});
}

Fst vpreserve_order() { return concat({del("preserve_order:"), vspaces(), del("true"), vspaces()}); }

Fst vblock(const std::string& name, const Fst& body) {
  return concat({del(name), vspaces(), del("{"), vspaces(), body, vspaces(), del("}"), vspaces()});
}

Fst vtoken(const Fst& body) { return concat({vspaces(), vblock("tokens", body)}); }

Fst vcopy() {
  static const Fst copy = optimize(star(any_char_except("\"")));
  return copy;
}

Fst vname_token() { return vtoken(vfield("name", star(any_char()))); }

}  // namespace gb
