/*
 * Holds the duck's animation frames as rows of text, one letter a pixel and '.' for an empty one.
 * The rubber, white and mallard drawings pass through onWater, which pads them and adds a shared
 * pond, so their frames come out 60 x 42; the corvane frames are written out whole at 48 x 19,
 * with separate head and icon drawings. Sleep, swim and open-bill variants are mostly copies of a
 * finished frame with a few rows swapped. The constants initialise from top to bottom, so a frame
 * must stand below the ones it is made from.
 */
#include "shared/duck/DuckSprites.hpp"

#include <initializer_list>
#include <utility>

namespace corvane::duck {

namespace {

// The pond under every 60 x 42 frame: foam, three rows of water with ripples, a last water row,
// then the empty bottom row.
const Sprite pond60 = {
    "...wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww...",
    "...BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB...",
    "...BBBBBBbbBBBBBBBbbBBBBBBBbbBBBBBBBbbBBBBBBBbbBBBBBBBBBB...",
    "...BBBBBBBBBBbBBBBBBBBBBbBBBBBBBBBBbBBBBBBBBBBbBBBBBBBBBB...",
    "......BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB......",
    "............................................................",
};

// A 60 x 42 frame from its drawn rows: `emptyRows` empty rows above them, the pond below.
Sprite onWater(const Sprite& drawn, std::size_t emptyRows) {
  // The empty rows set how low the drawing sits. The caller picks the number so that empty rows,
  // drawn rows and the six pond rows add up to 42: 5 + 31 + 6 for an idle pose, 3 + 33 + 6 facing
  // the viewer, 18 + 18 + 6 and 17 + 19 + 6 for the two dives. The sum is not computed here, so
  // adding a drawn row to a sprite means lowering its emptyRows by one, or that frame grows taller
  // than the others.
  Sprite frame(emptyRows, std::string(60, '.'));
  // Drawn row i lands at frame row emptyRows + i, which is the index withRows needs later: the eye
  // in drawn row 5 of an idle pose becomes frame row 10. Rows go in as they are, with no padding
  // or cutting, so a drawing has to supply full rows of 60 characters to line up with the pond.
  frame.insert(frame.end(), drawn.begin(), drawn.end());
  // The pond goes in last and fills frame rows 36 to 41 of a 42-row frame, so the lowest drawn
  // row, 35, rests directly on the foam. Since the same six rows end every frame built here, the
  // water stays still when a view switches poses.
  frame.insert(frame.end(), pond60.begin(), pond60.end());
  return frame;
}

// A frame that differs from `base` only in the given rows (row index, new row).
Sprite withRows(Sprite base, std::initializer_list<std::pair<std::size_t, std::string>> rows) {
  // The base arrives by value, so the swaps touch a copy and the constant it came from keeps its
  // rows. Indices count from 0 at the top of the finished frame, empty rows included. A row is
  // replaced whole, so the new text must repeat the unchanged pixels as well and keep the full
  // width. If an index is listed twice, the later entry wins. at() throws for an index past the
  // end, and as these calls run during static initialisation, that would end the program at
  // start-up.
  for (const auto& [index, row] : rows) base.at(index) = row;
  // Returning the by-value parameter moves it out, so deriving a variant costs one copy of the
  // frame, not two.
  return base;
}

}  // namespace

// Side view facing left. K draws the outline, Y fills the head and body, y shades the wing under
// its k edge, and F with m forms the bill. The eye is ES above EE in drawn rows 5 and 6, which the
// five empty rows push to frame rows 10 and 11. rubberSleep rewrites exactly those two, so moving
// the eye or changing the 5 means changing its indices too. Y is used for both head and body, so
// the letter alone does not tell them apart.
const Sprite rubberIdle = onWater({
    "...............KKKKK........................................",
    ".............KKYYYYYKK......................................",
    "............KYYYYYYYYYK.....................................",
    "...........KYYYYYYYYYYYK....................................",
    "..........KYYYYYYYYYYYYYK...................................",
    "..........KYYESYYYYYYYYYK...................................",
    "..........KYYEEYYYYYYYYYK...................................",
    "....KKKKKKYYYYYYYYYYYYYYYK..................................",
    "...KFFFFFFFYYYYYYYYYYYYYK...................................",
    "...KFmmmmmFYYYYPPYYYYYYYK...................................",
    "...KFFFFFFFYYYYYYYYYYYYYK...................................",
    "....KKKKKKKKYYYYYYYYYYYK....................................",
    "............KYYYYYYYYYYYK...................................",
    ".............KKYYYYYYYYYK...................................",
    "...............KKYYYYYYYK...................................",
    "...............KYYYYYYYYYK...KKKKKKKKKKKKK..................",
    "................KYYYYYYYKKKKKYYYYYYYYYYYYYK.KK..............",
    "................KYYYYYYYKYYYYYYkkkkkkkkkkkkkYYKKK...........",
    "................KYYYYYYYYYYYkkkyyyyyyyyyyyyykkkYYKK.........",
    ".................KYYYYYYYYYkyyyyyyyyyyyyyyyyyyykYYYK........",
    ".................KYYYYYYYYYyyyyyyyyyyyyyyyyyyyyyYYYYK.......",
    ".................KYYYYYYYYyyyyyyyyyyyyyyyyyyyyyyyYYYYK......",
    "................KYYYYYYYYYYyyyyyyyyyyyyyyyyyyyyyYYYYYYK.....",
    "................KYYYYYYYYYYYyyyyyyyyyyyyyyyyyyyYYYYYYYK.....",
    "...............KYYYYYYYYYYYYYyyyyyyyyyyyyyyyyyYYYYYYYYYK....",
    "................KYYYYYYYYYYYYYYYyyyyyyyyyyyYYYYYYYYYYYK.....",
    "................KYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYK.....",
    ".................KYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYK......",
    "..................KYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYK.......",
    "...................KYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYK........",
    "....................KKYYYYYYYYYYYYYYYYYYYYYYYYYYYKK.........",
}, 5);

// The idle pose with the eye closed.
const Sprite rubberSleep = withRows(rubberIdle, {
    {10, "..........KYYYYYYYYYYYYYK..................................."},
    {11, "..........KYKKKYYYYYYYYYK..................................."},
});

// The head faces the viewer, with both eyes on drawn rows 6 and 7 and a P cheek on either side of
// the bill. Three empty rows sit above the 33 drawn ones, so the top edge of the bill, drawn row
// 10, is frame row 13. That is the single row rubberSwim replaces, turning the middle of the edge
// from F to f; the cheeks share the row, which is why its text repeats them.
const Sprite rubberLook = onWater({
    ".................K..........................................",
    ".............KKKKYKKKK......................................",
    "............KYYYYYYYYYK.....................................",
    "..........KKYYYYYYYYYYYKK...................................",
    ".........KYYYYYYYYYYYYYYYK..................................",
    ".........KYYYYYYYYYYYYYYYK..................................",
    "........KYYYYESYYYYYESYYYYK.................................",
    "........KYYYYEEYYYYYEEYYYYK.................................",
    "........KYYYYYYYYYYYYYYYYYK.................................",
    ".......KYYYYYYYYYYYYYYYYYYYK................................",
    "........KYPPYFFFFFFFFFYPPYK.................................",
    "........KYYYYFmmmmmmmFYYYYK.................................",
    "........KYYYYFFFFFFFFFYYYYK.................................",
    ".........KYYYYYYYYYYYYYYYK..................................",
    ".........KYYYYYYYYYYYYYYYK..................................",
    "..........KKYYYYYYYYYYYKK...................................",
    "............KYYYYYYYYYK.....................................",
    "...........KYYYYYYYYYYYK....................................",
    "............KYYYYYYYYYK.....................................",
    "............KYYYYYYYYYKKKKKKKKKKKKKKKK......................",
    ".............KYYYYYYYKKYYYYYYYYYYYYYYYKK....................",
    "..............KKKYYYYYYYYYYYYYYYYYYYYYYYkkkkkkkkK...........",
    ".............KKYYYYYYYYYYYYYYYYYYYYYYYkkyyyyyyyyykK.........",
    "...........KKYYYYYYYYYYYYYYYYYYYYYYYYYyyyyyyyyyyyyyK........",
    "..........KYYYYYYYYYYYYYYYYYYYYYYYYYYyyyyyyyyyyyyyyyK.......",
    ".........KYYYYYYYYYYYYYYYYYYYYYYYYYYYYyyyyyyyyyyyyyK........",
    ".........KYYYYYYYYYYYYYYYYYYYYYYYYYYYYYyyyyyyyyyyyYK........",
    "........KYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYyyyyyyyYYYYK.......",
    ".........KYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYK........",
    ".........KYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYK........",
    "..........KYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYK.........",
    "...........KKYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYKK..........",
    ".............KKYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYKK............",
}, 3);

// Facing the viewer with the bill shut.
const Sprite rubberSwim = withRows(rubberLook, {
    {13, "........KYPPYFfffffffFYPPYK................................."},
});


// The open-bill partner of rubberLook, with the same three empty rows, the same eyes and the same
// body from drawn row 16 down, so switching between the two moves just the bill. The bill starts
// one row higher with an f edge, shows two rows of M for the mouth and ends with two rows of F.
// The single F pixels left of the head, in columns 5, 4, 3, 4 and 5 of every third row, form a
// curved row of sound marks.
const Sprite rubberQuack = onWater({
    ".................K..........................................",
    ".............KKKKYKKKK......................................",
    "............KYYYYYYYYYK.....................................",
    ".....F....KKYYYYYYYYYYYKK...................................",
    ".........KYYYYYYYYYYYYYYYK..................................",
    ".........KYYYYYYYYYYYYYYYK..................................",
    "....F...KYYYYESYYYYYESYYYYK.................................",
    "........KYYYYEEYYYYYEEYYYYK.................................",
    "........KYYYYYYYYYYYYYYYYYK.................................",
    "...F...KYYYYYFfffffffFYYYYYK................................",
    "........KYPPYFFFFFFFFFYPPYK.................................",
    "........KYYYYYMMMMMMMYYYYYK.................................",
    "....F...KYYYYYMMMMMMMYYYYYK.................................",
    ".........KYYYFFFFFFFFFYYYK..................................",
    ".........KYYYFFFFFFFFFYYYK..................................",
    ".....F....KKYYYYYYYYYYYKK...................................",
    "............KYYYYYYYYYK.....................................",
    "...........KYYYYYYYYYYYK....................................",
    "............KYYYYYYYYYK.....................................",
    "............KYYYYYYYYYKKKKKKKKKKKKKKKK......................",
    ".............KYYYYYYYKKYYYYYYYYYYYYYYYKK....................",
    "..............KKKYYYYYYYYYYYYYYYYYYYYYYYkkkkkkkkK...........",
    ".............KKYYYYYYYYYYYYYYYYYYYYYYYkkyyyyyyyyykK.........",
    "...........KKYYYYYYYYYYYYYYYYYYYYYYYYYyyyyyyyyyyyyyK........",
    "..........KYYYYYYYYYYYYYYYYYYYYYYYYYYyyyyyyyyyyyyyyyK.......",
    ".........KYYYYYYYYYYYYYYYYYYYYYYYYYYYYyyyyyyyyyyyyyK........",
    ".........KYYYYYYYYYYYYYYYYYYYYYYYYYYYYYyyyyyyyyyyyYK........",
    "........KYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYyyyyyyyYYYYK.......",
    ".........KYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYK........",
    ".........KYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYK........",
    "..........KYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYK.........",
    "...........KKYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYKK..........",
    ".............KKYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYKK............",
}, 3);

// Upended in the water: the F feet stick up at the top, the body meets the foam and no head or
// bill is drawn. At 18 rows the drawing is shorter than the upright poses, so 18 empty rows go
// above it to reach the same 42. The three single b pixels on the body, in frame rows 31, 33 and
// 34, use the pond's ripple letter and read as drops; rubberDive2 moves them.
const Sprite rubberDive = onWater({
    "........................................KKKK................",
    "..................................KKKK.KFFFFK...............",
    ".................................KFFFFKKFFKK................",
    "..................................KKFFKKFFK.................",
    "...................................KFFKKFFK.................",
    "...................................KFFYKKK..................",
    ".................................KKYYYYYYYKK................",
    "..............................K.KYYYYYYYYYYYK...............",
    "........................KKKKKKYKKYYYYYYYYYYYK...............",
    "......................KKYYYYYYYYYYYYYYYYYYYYYK..............",
    ".....................KYYYYYkkkkkkkYYYYYYYYYYK...............",
    "....................KYYYkkkyyyyyyykkkYYYYYYYK...............",
    "...................KYYYYyyyyyyyyyyyyyYYYYYKK................",
    "..................KYYbYyyyyyyyyyyyyyyyYYYYK.................",
    "..................KYYYYYyyyyyyyyyyyyyYYYYYK.................",
    ".................KbYYYYYYyyyyyyyyyyyYYYYYYYK................",
    "..................KYbYYYYYYYYYyYYYYYYYYYYYK.................",
    "..................KYYYYYYYYYYYYYYYYYYYYYYYK.................",
}, 18);

// The second dive frame, meant to alternate with rubberDive. It has one more drawn row and one
// less empty row, so the feet reach a row higher, frame row 17 instead of 18, while the body stays
// on the same frame rows. The top foot also sits two columns further right, starting at column 42
// instead of 40, and the b drops shift right by two as well, for example from column 21 to 23 in
// frame row 31. A change to the body has to be made in both frames to avoid a flicker.
const Sprite rubberDive2 = onWater({
    "..........................................KKKK..............",
    "....................................KKKK.KFFFFK.............",
    "...................................KFFFFKKFFKK..............",
    "....................................KKFFKKFFK...............",
    ".....................................KFFKKFFK...............",
    ".....................................KFFK.KK................",
    "...................................KKKYKKK..................",
    ".................................KKYYYYYYYKK................",
    "..............................K.KYYYYYYYYYYYK...............",
    "........................KKKKKKYKKYYYYYYYYYYYK...............",
    "......................KKYYYYYYYYYYYYYYYYYYYYYK..............",
    ".....................KYYYYYkkkkkkkYYYYYYYYYYK...............",
    "....................KYYYkkkyyyyyyykkkYYYYYYYK...............",
    "...................KYYYYyyyyyyyyyyyyyYYYYYKK................",
    "..................KYYYYbyyyyyyyyyyyyyyYYYYK.................",
    "..................KYYYYYyyyyyyyyyyyyyYYYYYK.................",
    ".................KYYbYYYYyyyyyyyyyyyYYYYYYYK................",
    "..................KYYYbYYYYYYYyYYYYYYYYYYYK.................",
    "..................KYYYYYYYYYYYYYYYYYYYYYYYK.................",
}, 17);


// The rubber duck's side pose with L for Y and l for y, keeping the bill, cheek and eye in the
// same places, so whiteSleep can use the same frame rows 10 and 11. The underside is drawn
// differently: frame rows 32 to 34 are mostly l, and their outline is slightly wider at the left
// than the rubber duck's. Copying rows from rubberIdle with the letters swapped would therefore
// lose the shading under the body.
const Sprite whiteIdle = onWater({
    "...............KKKKK........................................",
    ".............KKLLLLLKK......................................",
    "............KLLLLLLLLLK.....................................",
    "...........KLLLLLLLLLLLK....................................",
    "..........KLLLLLLLLLLLLLK...................................",
    "..........KLLESLLLLLLLLLK...................................",
    "..........KLLEELLLLLLLLLK...................................",
    "....KKKKKKLLLLLLLLLLLLLLLK..................................",
    "...KFFFFFFFLLLLLLLLLLLLLK...................................",
    "...KFmmmmmFLLLLPPLLLLLLLK...................................",
    "...KFFFFFFFLLLLLLLLLLLLLK...................................",
    "....KKKKKKKKLLLLLLLLLLLK....................................",
    "............KLLLLLLLLLLLK...................................",
    ".............KKLLLLLLLLLK...................................",
    "...............KKLLLLLLLK...................................",
    "...............KLLLLLLLLLK...KKKKKKKKKKKKK..................",
    "................KLLLLLLLKKKKKLLLLLLLLLLLLLK.KK..............",
    "................KLLLLLLLKLLLLLLkkkkkkkkkkkkkLLKKK...........",
    "................KLLLLLLLLLLLkkklllllllllllllkkkLLKK.........",
    ".................KLLLLLLLLLklllllllllllllllllllkLLLK........",
    ".................KLLLLLLLLLlllllllllllllllllllllLLLLK.......",
    ".................KLLLLLLLLlllllllllllllllllllllllLLLLK......",
    "................KLLLLLLLLLLlllllllllllllllllllllLLLLLLK.....",
    "................KLLLLLLLLLLLlllllllllllllllllllLLLLLLLK.....",
    "...............KLLLLLLLLLLLLLlllllllllllllllllLLLLLLLLLK....",
    "................KLLLLLLLLLLLLLLLlllllllllllLLLLLLLLLLLK.....",
    "................KLLLLLLLLLLLLLLLLLLlLLLLLLLLLLLLLLLLLLK.....",
    ".................KLLLlllllllllllllllllllllllllllllLLLK......",
    ".................KlllllllllllllllllllllllllllllllllllK......",
    "..................KKLlllllllllllllllllllllllllllllLKK.......",
    "....................KKLLLLLLLLLLLLLlLLLLLLLLLLLLLKK.........",
}, 5);

// The idle pose with the eye closed.
const Sprite whiteSleep = withRows(whiteIdle, {
    {10, "..........KLLLLLLLLLLLLLK..................................."},
    {11, "..........KLKKKLLLLLLLLLK..................................."},
});

// Shares the outline and placement of rubberLook, with L and l as the body letters. The eyes fall
// on frame rows 9 and 10, and the bill covers frame rows 13 to 15. whiteSwim depends on that
// position, as it swaps frame row 13 alone and leaves the m row and the lower edge of the bill as
// they are here.
const Sprite whiteLook = onWater({
    ".................K..........................................",
    ".............KKKKLKKKK......................................",
    "............KLLLLLLLLLK.....................................",
    "..........KKLLLLLLLLLLLKK...................................",
    ".........KLLLLLLLLLLLLLLLK..................................",
    ".........KLLLLLLLLLLLLLLLK..................................",
    "........KLLLLESLLLLLESLLLLK.................................",
    "........KLLLLEELLLLLEELLLLK.................................",
    "........KLLLLLLLLLLLLLLLLLK.................................",
    ".......KLLLLLLLLLLLLLLLLLLLK................................",
    "........KLPPLFFFFFFFFFLPPLK.................................",
    "........KLLLLFmmmmmmmFLLLLK.................................",
    "........KLLLLFFFFFFFFFLLLLK.................................",
    ".........KLLLLLLLLLLLLLLLK..................................",
    ".........KLLLLLLLLLLLLLLLK..................................",
    "..........KKLLLLLLLLLLLKK...................................",
    "............KLLLLLLLLLK.....................................",
    "...........KLLLLLLLLLLLK....................................",
    "............KLLLLLLLLLK.....................................",
    "............KLLLLLLLLLKKKKKKKKKKKKKKKK......................",
    ".............KLLLLLLLKKLLLLLLLLLLLLLLLKK....................",
    "..............KKKLLLLLLLLLLLLLLLLLLLLLLLkkkkkkkkK...........",
    ".............KKLLLLLLLLLLLLLLLLLLLLLLLkklllllllllkK.........",
    "...........KKLLLLLLLLLLLLLLLLLLLLLLLLLlllllllllllllK........",
    "..........KLLLLLLLLLLLLLLLLLLLLLLLLLLlllllllllllllllK.......",
    ".........KLLLLLLLLLLLLLLLLLLLLLLLLLLLLlllllllllllllK........",
    ".........KLLLLLLLLLLLLLLLLLLLLLLLLLLLLLlllllllllllLK........",
    "........KLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLlllllllLLLLK.......",
    ".........KLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLK........",
    ".........KLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLK........",
    "..........KLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLK.........",
    "...........KKLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLKK..........",
    ".............KKLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLKK............",
}, 3);

// Facing the viewer with the bill shut.
const Sprite whiteSwim = withRows(whiteLook, {
    {13, "........KLPPLFfffffffFLPPLK................................."},
});


// Pairs with whiteLook in the way the rubber duck's open-bill frame pairs with its own: same eyes
// and body, a taller bill and sound marks to the left. The mouth differs from the rubber duck's,
// since its lower row, frame row 15, is MMTTTMM and shows three T pixels for a tongue where the
// rubber duck has plain M. The marks use F, the same letter as the bill.
const Sprite whiteQuack = onWater({
    ".................K..........................................",
    ".............KKKKLKKKK......................................",
    "............KLLLLLLLLLK.....................................",
    ".....F....KKLLLLLLLLLLLKK...................................",
    ".........KLLLLLLLLLLLLLLLK..................................",
    ".........KLLLLLLLLLLLLLLLK..................................",
    "....F...KLLLLESLLLLLESLLLLK.................................",
    "........KLLLLEELLLLLEELLLLK.................................",
    "........KLLLLLLLLLLLLLLLLLK.................................",
    "...F...KLLLLLFfffffffFLLLLLK................................",
    "........KLPPLFFFFFFFFFLPPLK.................................",
    "........KLLLLLMMMMMMMLLLLLK.................................",
    "....F...KLLLLLMMTTTMMLLLLLK.................................",
    ".........KLLLFFFFFFFFFLLLK..................................",
    ".........KLLLFFFFFFFFFLLLK..................................",
    ".....F....KKLLLLLLLLLLLKK...................................",
    "............KLLLLLLLLLK.....................................",
    "...........KLLLLLLLLLLLK....................................",
    "............KLLLLLLLLLK.....................................",
    "............KLLLLLLLLLKKKKKKKKKKKKKKKK......................",
    ".............KLLLLLLLKKLLLLLLLLLLLLLLLKK....................",
    "..............KKKLLLLLLLLLLLLLLLLLLLLLLLkkkkkkkkK...........",
    ".............KKLLLLLLLLLLLLLLLLLLLLLLLkklllllllllkK.........",
    "...........KKLLLLLLLLLLLLLLLLLLLLLLLLLlllllllllllllK........",
    "..........KLLLLLLLLLLLLLLLLLLLLLLLLLLlllllllllllllllK.......",
    ".........KLLLLLLLLLLLLLLLLLLLLLLLLLLLLlllllllllllllK........",
    ".........KLLLLLLLLLLLLLLLLLLLLLLLLLLLLLlllllllllllLK........",
    "........KLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLlllllllLLLLK.......",
    ".........KLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLK........",
    ".........KLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLK........",
    "..........KLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLK.........",
    "...........KKLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLKK..........",
    ".............KKLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLKK............",
}, 3);

// The rubber duck's first dive with the body letters changed to L and l. The feet remain F and the
// drops remain b, so they do not follow the body's letters. With 18 rows drawn and 18 empty rows
// above, the last body row lands on frame row 35, right above the foam.
const Sprite whiteDive = onWater({
    "........................................KKKK................",
    "..................................KKKK.KFFFFK...............",
    ".................................KFFFFKKFFKK................",
    "..................................KKFFKKFFK.................",
    "...................................KFFKKFFK.................",
    "...................................KFFLKKK..................",
    ".................................KKLLLLLLLKK................",
    "..............................K.KLLLLLLLLLLLK...............",
    "........................KKKKKKLKKLLLLLLLLLLLK...............",
    "......................KKLLLLLLLLLLLLLLLLLLLLLK..............",
    ".....................KLLLLLkkkkkkkLLLLLLLLLLK...............",
    "....................KLLLkkklllllllkkkLLLLLLLK...............",
    "...................KLLLLlllllllllllllLLLLLKK................",
    "..................KLLbLlllllllllllllllLLLLK.................",
    "..................KLLLLLlllllllllllllLLLLLK.................",
    ".................KbLLLLLLlllllllllllLLLLLLLK................",
    "..................KLbLLLLLLLLLlLLLLLLLLLLLK.................",
    "..................KLLLLLLLLLLLLLLLLLLLLLLLK.................",
}, 18);

// The other half of the white duck's dive. The feet rise one row and move two columns to the
// right, and the drops move two columns to the right, against a body that holds still. The extra
// drawn row at the top is why the second argument falls to 17: the body's first full row is drawn
// row 7 here and drawn row 6 in whiteDive, yet 7 + 17 and 6 + 18 both give frame row 24.
const Sprite whiteDive2 = onWater({
    "..........................................KKKK..............",
    "....................................KKKK.KFFFFK.............",
    "...................................KFFFFKKFFKK..............",
    "....................................KKFFKKFFK...............",
    ".....................................KFFKKFFK...............",
    ".....................................KFFK.KK................",
    "...................................KKKLKKK..................",
    ".................................KKLLLLLLLKK................",
    "..............................K.KLLLLLLLLLLLK...............",
    "........................KKKKKKLKKLLLLLLLLLLLK...............",
    "......................KKLLLLLLLLLLLLLLLLLLLLLK..............",
    ".....................KLLLLLkkkkkkkLLLLLLLLLLK...............",
    "....................KLLLkkklllllllkkkLLLLLLLK...............",
    "...................KLLLLlllllllllllllLLLLLKK................",
    "..................KLLLLbllllllllllllllLLLLK.................",
    "..................KLLLLLlllllllllllllLLLLLK.................",
    ".................KLLbLLLLlllllllllllLLLLLLLK................",
    "..................KLLLbLLLLLLLlLLLLLLLLLLLK.................",
    "..................KLLLLLLLLLLLLLLLLLLLLLLLK.................",
}, 17);


// Unlike the other two 60-column ducks, the mallard has separate letters for its parts: N for the
// head and neck, A for the bill, R for the breast, G and g for the body and wing. A ring of L
// crosses the neck at frame row 19, a patch of V five pixels wide lies on the wing in frame rows
// 26 and 27, and a K line rises from the tail at the right. The eye keeps frame rows 10 and 11,
// which mallardSleep rewrites with N around the closed lid.
const Sprite mallardIdle = onWater({
    "...............KKKKK........................................",
    ".............KKNNNNNKK......................................",
    "............KNNNNNNNNNK.....................................",
    "...........KNNNNNNNNNNNK....................................",
    "..........KNNNNNNNNNNNNNK...................................",
    "..........KNNESNNNNNNNNNK...................................",
    "..........KNNEENNNNNNNNNK...................................",
    "....KKKKKKNNNNNNNNNNNNNNNK..................................",
    "...KAAAAAAANNNNNNNNNNNNNK...................................",
    "...KAmmmmmANNNNPPNNNNNNNK...................................",
    "...KAAAAAAANNNNNNNNNNNNNK...................................",
    "....KKKKKKKKNNNNNNNNNNNK....................................",
    "............KNNNNNNNNNNNK...................................",
    ".............KKNNNNNNNNNK...................................",
    "...............KKLLLLLLLK...................................",
    "...............KNNNNNNNNNK...KKKKKKKKKKKKK...........K......",
    "................KNNNNNNNKKKKKGGGGGGGGGGGGGK.KK.....KK.......",
    "................KNNNNNNNKGGGGGGkkkkkkkkkkkkkGGKKK.K.........",
    "................KNNNNNNNRRRGkkkgggggggggggggkkkGGKK.........",
    ".................KNNNNNRRRRkgggggggggggggggggggkGGGK........",
    "................KRNNNNNRRRRgggggggggggggggggggggGGGGK.......",
    "................KRRRNRRRRRggggggggggggggVVVVVggggGGGGK......",
    "................KRRRRRRRRRRgggggggggggggVVVVVgggGGGGGGK.....",
    "...............KRRRRRRRRRRRRgggggggggggggggggggGGGGGGGK.....",
    "...............KGRRRRRRRRRRRRgggggggggggggggggGGGGGGGGGK....",
    "................KRRRRRRRRRRRRRGGgggggggggggGGGGGGGGGGGK.....",
    "................KRRRRRRRRRRRRRGGGGGGGGGGGGGGGGGGGGGGGGK.....",
    ".................KRRRRRRRRRRRGGGGGGGGGGGGGGGGGGGGGGGGK......",
    "..................KGRRRRRRRGGGGGGGGGGGGGGGGGGGGGGGGGK.......",
    "...................KGGGRGGGGGGGGGGGGGGGGGGGGGGGGGGGK........",
    "....................KKGGGGGGGGGGGGGGGGGGGGGGGGGGGKK.........",
}, 5);

// The idle pose with the eye closed.
const Sprite mallardSleep = withRows(mallardIdle, {
    {10, "..........KNNNNNNNNNNNNNK..................................."},
    {11, "..........KNKKKNNNNNNNNNK..................................."},
});

// The front view keeps the mallard's markings in step with its side view: the L ring is at frame
// row 21, the breast is a block of R below it, and the V patch lies on the wing in frame rows 27
// and 28. The bill is A here, but mallardSwim still puts f between the two A ends in frame row 13,
// the same inner letter that the F-billed ducks use.
const Sprite mallardLook = onWater({
    ".................K..........................................",
    ".............KKKKNKKKK......................................",
    "............KNNNNNNNNNK.....................................",
    "..........KKNNNNNNNNNNNKK...................................",
    ".........KNNNNNNNNNNNNNNNK..................................",
    ".........KNNNNNNNNNNNNNNNK..................................",
    "........KNNNNESNNNNNESNNNNK.................................",
    "........KNNNNEENNNNNEENNNNK.................................",
    "........KNNNNNNNNNNNNNNNNNK.................................",
    ".......KNNNNNNNNNNNNNNNNNNNK................................",
    "........KNPPNAAAAAAAAANPPNK.................................",
    "........KNNNNAmmmmmmmANNNNK.................................",
    "........KNNNNAAAAAAAAANNNNK.................................",
    ".........KNNNNNNNNNNNNNNNK..................................",
    ".........KNNNNNNNNNNNNNNNK..................................",
    "..........KKNNNNNNNNNNNKK...................................",
    "............KNNNNNNNNNK.....................................",
    "...........KNNNNNNNNNNNK....................................",
    "............KLLLLLLLLLK.....................................",
    "............KNNNNNNNNNKKKKKKKKKKKKKKKK......................",
    ".............KNNNNNNNKKGGGGGGGGGGGGGGGKK....................",
    "..............KKKNGGGGGGGGGGGGGGGGGGGGGGkkkkkkkkK...........",
    ".............KRRRRRRRGGGGGGGGGGGGGGGGGkkgggggggggkK.........",
    "...........KKRRRRRRRRRGGGGGGGGGGGGGGGGgggggggggggggK........",
    "..........KGRRRRRRRRRRRGGGGGGGGGGGGGGgggggVVVVVgggggK.......",
    ".........KGGRRRRRRRRRRRGGGGGGGGGGGGGGGggggVVVVVggggK........",
    ".........KGRRRRRRRRRRRRRGGGGGGGGGGGGGGGgggggggggggGK........",
    "........KGGGRRRRRRRRRRRGGGGGGGGGGGGGGGGGGgggggggGGGGK.......",
    ".........KGGRRRRRRRRRRRGGGGGGGGGGGGGGGGGGGGGGGGGGGGK........",
    ".........KGGGRRRRRRRRRGGGGGGGGGGGGGGGGGGGGGGGGGGGGGK........",
    "..........KGGGRRRRRRRGGGGGGGGGGGGGGGGGGGGGGGGGGGGGK.........",
    "...........KKGGGGRGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGKK..........",
    ".............KKGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGKK............",
}, 3);

// Facing the viewer with the bill shut.
const Sprite mallardSwim = withRows(mallardLook, {
    {13, "........KNPPNAfffffffANPPNK................................."},
});


// The sound marks are A like the bill, where the rubber and white ducks draw both in F; changing
// the letter of one without the other would make the marks and the bill differ. The tongue is the
// same three T pixels as the white duck's, in frame row 15. From the neck down the rows repeat
// mallardLook, ring and V patch included, so an edit to the body there belongs here as well.
const Sprite mallardQuack = onWater({
    ".................K..........................................",
    ".............KKKKNKKKK......................................",
    "............KNNNNNNNNNK.....................................",
    ".....A....KKNNNNNNNNNNNKK...................................",
    ".........KNNNNNNNNNNNNNNNK..................................",
    ".........KNNNNNNNNNNNNNNNK..................................",
    "....A...KNNNNESNNNNNESNNNNK.................................",
    "........KNNNNEENNNNNEENNNNK.................................",
    "........KNNNNNNNNNNNNNNNNNK.................................",
    "...A...KNNNNNAfffffffANNNNNK................................",
    "........KNPPNAAAAAAAAANPPNK.................................",
    "........KNNNNNMMMMMMMNNNNNK.................................",
    "....A...KNNNNNMMTTTMMNNNNNK.................................",
    ".........KNNNAAAAAAAAANNNK..................................",
    ".........KNNNAAAAAAAAANNNK..................................",
    ".....A....KKNNNNNNNNNNNKK...................................",
    "............KNNNNNNNNNK.....................................",
    "...........KNNNNNNNNNNNK....................................",
    "............KLLLLLLLLLK.....................................",
    "............KNNNNNNNNNKKKKKKKKKKKKKKKK......................",
    ".............KNNNNNNNKKGGGGGGGGGGGGGGGKK....................",
    "..............KKKNGGGGGGGGGGGGGGGGGGGGGGkkkkkkkkK...........",
    ".............KRRRRRRRGGGGGGGGGGGGGGGGGkkgggggggggkK.........",
    "...........KKRRRRRRRRRGGGGGGGGGGGGGGGGgggggggggggggK........",
    "..........KGRRRRRRRRRRRGGGGGGGGGGGGGGgggggVVVVVgggggK.......",
    ".........KGGRRRRRRRRRRRGGGGGGGGGGGGGGGggggVVVVVggggK........",
    ".........KGRRRRRRRRRRRRRGGGGGGGGGGGGGGGgggggggggggGK........",
    "........KGGGRRRRRRRRRRRGGGGGGGGGGGGGGGGGGgggggggGGGGK.......",
    ".........KGGRRRRRRRRRRRGGGGGGGGGGGGGGGGGGGGGGGGGGGGK........",
    ".........KGGGRRRRRRRRRGGGGGGGGGGGGGGGGGGGGGGGGGGGGGK........",
    "..........KGGGRRRRRRRGGGGGGGGGGGGGGGGGGGGGGGGGGGGGK.........",
    "...........KKGGGGRGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGKK..........",
    ".............KKGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGKK............",
}, 3);

// With the head under water, N, A and R do not occur in this frame; the body is G and g alone,
// with the V patch narrowed to four pixels in frame rows 30 and 31. The feet are F although the
// mallard's bill is A, so the two have independent colours. Code that looks for the head by its
// letter N finds nothing in this frame.
const Sprite mallardDive = onWater({
    "........................................KKKK................",
    "..................................KKKK.KFFFFK...............",
    ".................................KFFFFKKFFKK................",
    "..................................KKFFKKFFK.................",
    "...................................KFFKKFFK.................",
    "...................................KFFGKKK..................",
    ".................................KKGGGGGGGKK................",
    "..............................K.KGGGGGGGGGGGK...............",
    "........................KKKKKKGKKGGGGGGGGGGGK...............",
    "......................KKGGGGGGGGGGGGGGGGGGGGGK..............",
    ".....................KGGGGGkkkkkkkGGGGGGGGGGK...............",
    "....................KGGGkkkgggggggkkkGGGGGGGK...............",
    "...................KGGGGggggggggVVVVgGGGGGKK................",
    "..................KGGbGgggggggggVVVVggGGGGK.................",
    "..................KGGGGGgggggggggggggGGGGGK.................",
    ".................KbGGGGGGgggggggggggGGGGGGGK................",
    "..................KGbGGGGGGGGGgGGGGGGGGGGGK.................",
    "..................KGGGGGGGGGGGGGGGGGGGGGGGK.................",
}, 18);

// Steps the feet and drops in the same way as the other second dive frames. The V patch has to
// stay put: it is in drawn rows 13 and 14 here and 12 and 13 in mallardDive, which the 17 and 18
// empty rows bring back to frame rows 30 and 31 in both.
const Sprite mallardDive2 = onWater({
    "..........................................KKKK..............",
    "....................................KKKK.KFFFFK.............",
    "...................................KFFFFKKFFKK..............",
    "....................................KKFFKKFFK...............",
    ".....................................KFFKKFFK...............",
    ".....................................KFFK.KK................",
    "...................................KKKGKKK..................",
    ".................................KKGGGGGGGKK................",
    "..............................K.KGGGGGGGGGGGK...............",
    "........................KKKKKKGKKGGGGGGGGGGGK...............",
    "......................KKGGGGGGGGGGGGGGGGGGGGGK..............",
    ".....................KGGGGGkkkkkkkGGGGGGGGGGK...............",
    "....................KGGGkkkgggggggkkkGGGGGGGK...............",
    "...................KGGGGggggggggVVVVgGGGGGKK................",
    "..................KGGGGbggggggggVVVVggGGGGK.................",
    "..................KGGGGGgggggggggggggGGGGGK.................",
    ".................KGGbGGGGgggggggggggGGGGGGGK................",
    "..................KGGGbGGGGGGGgGGGGGGGGGGGK.................",
    "..................KGGGGGGGGGGGGGGGGGGGGGGGK.................",
}, 17);

// Written out whole because this duck uses a smaller grid, 48 columns by 19 rows, than the one
// onWater builds. Its water is three rows at the bottom, without ripples or an empty last row. The
// head is H and h, the bill Q, the chest L and the body G, and the eye is a single E in row 3,
// column 9. corvaneSleep replaces that row, with hh where the eye was, and corvaneQuack rewrites
// the top seven rows, so both depend on the head staying where it is.
const Sprite corvaneIdle = {
    ".........HHHH...................................",
    "........HHHHHH..................................",
    ".......HHHHHHHh.................................",
    "...KQQQHHEHHHLh.................................",
    "....QQQHHHHHLhh.................................",
    ".......HHHHHLh..................................",
    "........HHHLLh...............................KK.",
    ".........LLLLh.............................KK...",
    ".........LLLLh..........................KKK.....",
    ".........LLLLh.....GGGGGGGGGGGGGG....KKKK.......",
    "........LLLLLhhGGGGGGGGGKKKKKKKKCCGGKKKKK.......",
    ".......LLLLLLLhGGGGGGGGGGGCCKKKKKKKKKKKKK.......",
    ".......LLLLLLLGGGGGGGGGGGGGGGGGGKKCCKKKK........",
    ".......LLLLLLLGGGGGGGGGGGGGGGGGGGGCCKKKK........",
    ".......LLLLLLGGGGGGGGGGGGGGGGGGGGGCCKKK.........",
    "........LLLLGGGGGGGGGGGGGGGGGGGGGGCCKK..........",
    "....wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww.",
    "....BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB.",
    "......BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB...",
};

// The idle pose with the eye closed.
const Sprite corvaneSleep = withRows(corvaneIdle, {
    {3, "...KQQQHHhhHHLh................................."},
});


// Contains its own empty rows and water to keep the 19 rows of corvaneIdle, so going from idle to
// diving does not shift the waterline, which is row 16 in both. The feet take up rows 2 to 7 and
// the body rows 8 to 15. The middle water row has b ripples that the idle frame lacks, the first
// of them at column 10.
const Sprite corvaneDive = {
    "................................................",
    "................................................",
    ".................................KKKK...........",
    ".............................KK.KFFFFK..........",
    "............................KFFKKFFKK...........",
    "............................KFFKKFFK............",
    "............................KFFKKFFK............",
    "............................KFFGKKK.............",
    "...........................KGGGGGGGK............",
    "........................K.KGGGGGGGGGK...........",
    ".................KKKKKKKGKGGGGGGGGGGGK..........",
    "...............KKGGGGGGGGGGGGGGGGGGGK...........",
    "..............KGCCCCCCCCCCCCCCGGGGGK............",
    ".............KGGGGGGGGGGGGGGGGGGGGGK............",
    "............KGGGGGGGGGGGGGGGGGGGGGGGK...........",
    ".............KGGGGGGGGGGGGGGGGGGGGGK............",
    "....wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww.",
    "....BBBBBBbBBBBBBBBBBBbBBBBBBBBBBBBBbBBBBBBBBBB.",
    "......BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB...",
};

// Moves the feet down one row and to the right, so the top foot begins at row 3, column 35 instead
// of row 2, column 33; in the 60-column ducks the second dive frame raises the feet instead. Body
// rows 8 to 15 are the same as in corvaneDive. The first ripple moves from column 10 to column 12,
// so here the water moves with the feet.
const Sprite corvaneDive2 = {
    "................................................",
    "................................................",
    "................................................",
    "...............................KK..KKKK.........",
    "..............................KFFKKFFFFK........",
    "..............................KFFKKFFKK.........",
    "..............................KFFKKFFK..........",
    "............................KKKFFKKKK...........",
    "...........................KGGGGGGGK............",
    "........................K.KGGGGGGGGGK...........",
    ".................KKKKKKKGKGGGGGGGGGGGK..........",
    "...............KKGGGGGGGGGGGGGGGGGGGK...........",
    "..............KGCCCCCCCCCCCCCCGGGGGK............",
    ".............KGGGGGGGGGGGGGGGGGGGGGK............",
    "............KGGGGGGGGGGGGGGGGGGGGGGGK...........",
    ".............KGGGGGGGGGGGGGGGGGGGGGK............",
    "....wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww.",
    "....BBBBBBBBbBBBBBBBBBbBBBBBBBBBBBBBbBBBBBBBBBB.",
    "......BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB...",
};

// The head by itself on a grid of 16 columns by 9 rows, holding the same pixels as the top left
// corner of corvaneIdle. It is a separate copy, not cut from the idle frame, so a change to the
// head in one has to be repeated in the other to keep them alike.
const Sprite corvaneHead = {
    ".........HHHH...",
    "........HHHHHH..",
    ".......HHHHHHHh.",
    "...KQQQHHEHHHLh.",
    "....QQQHHHHHLhh.",
    ".......HHHHHLh..",
    "........HHHLLh..",
    ".........LLLLh..",
    ".........LLLLh..",
};

// Opens the bill by lifting its upper half one row, to row 2, and leaving the lower half on row 4,
// so row 3 shows a gap in front of the eye. The F pixels in columns 0 and 1 are sound marks in the
// space left of the bill. The grid must stay as large as corvaneHead, with the head in the same
// columns, because corvaneQuack lays these rows over the idle frame, where a shifted head would no
// longer meet the neck.
const Sprite corvaneHeadQuack = {
    ".F.......HHHH...",
    "F.......HHHHHH..",
    "...KQQQHHHHHHHh.",
    "F......HHEHHHLh.",
    "....QQQHHHHHLhh.",
    "F......HHHHHLh..",
    ".F......HHHLLh..",
    ".........LLLLh..",
    ".........LLLLh..",
};

namespace {

// A frame whose top rows are replaced by the rows of a smaller frame of the same width or less.
Sprite withTopRows(Sprite frame, const Sprite& top, std::size_t count) {
  // Overwrites as many characters as the top row has, starting at column 0, so the frame row keeps
  // its length and whatever lies to the right. For corvaneQuack the top rows are 16 wide and the
  // frame is 48, so columns 16 to 47 survive, including the tip of the tail at columns 45 and 46
  // of row 6. A top row wider than the frame would lengthen the row. The count must not exceed the
  // height of either sprite, as the indexing does not check bounds.
  for (std::size_t row = 0; row < count; ++row) frame[row].replace(0, top[row].size(), top[row]);
  // The frame came in by value, so corvaneIdle itself keeps its closed bill. Seven rows are enough
  // for the open one: rows 7 and 8 of corvaneHeadQuack are the plain neck, which the idle frame
  // already has in the same place.
  return frame;
}

}  // namespace

// The idle frame with the head's top seven rows taken from the open-bill head.
const Sprite corvaneQuack = withTopRows(corvaneIdle, corvaneHeadQuack, 7);

// A smaller drawing of 24 columns by 12 rows, with no water and no empty rows, redrawn by hand and
// not scaled from corvaneIdle. The bill touches column 0, which leaves no space for sound marks,
// so the open-bill icon changes the bill alone. The row numbers given to withRows for that icon
// count from 0: index 1 gains the upper half of the bill, index 2 keeps the eye but loses the
// bill, and index 3 gains the lower half, shortened to two pixels.
const Sprite corvaneIcon = {
    "....HHH.................",
    "...HHHHH................",
    "QQQHEHHh................",
    "...HHHLh................",
    "....HLLh...............K",
    "....LLLh.............KK.",
    "....LLLh...........KK...",
    "...LLLLh.........KKK....",
    "...LLLLLGGGGGGGGGKKK....",
    "..LLLLLGGGKKKKKCCKKK....",
    "..LLLLGGGGGGGGGGCCKK....",
    "...LLGGGGGGGGGGGGCCK....",
};

// The icon with the bill open (rows 2 to 4).
const Sprite corvaneIconQuack = withRows(corvaneIcon, {
    {1, "QQQHHHHH................"},
    {2, "...HEHHh................"},
    {3, ".QQHHHLh................"},
});

}  // namespace corvane::duck
