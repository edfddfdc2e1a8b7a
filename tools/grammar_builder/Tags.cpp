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

Fst token_sequence(const Fst& any_token, bool keep_spaces) {
  const Fst ws = chars(white_space_chars());
  const Fst token = read_first(optimize(any_token));
  if (keep_spaces) {
    return plus(concat({unite({token, read_first(name_token(plus(ws)))}), insert(" ")}));
  }
  // Every token is followed by one space (the trailing one is harmless to the tag reader), so the
  // token grammar appears once. Tokens that touch without white space pay a little, so that a
  // class never ends inside a word ("5 mines" is not 5 m + "ines").
  const Fst separator = unite({concat({del(plus(ws)), insert(" ")}), insert(" ", kTouchWeight)});
  return concat({del(star(ws)), plus(concat({token, separator}))});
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
