#pragma once
// The duck's frames: every picture of Quib is a list of text rows of equal length, one character
// a pixel, row 0 at the top; "." is empty and every other character is a palette letter.

#include <string>
#include <vector>

namespace corvane::duck {

using Sprite = std::vector<std::string>;

// 60 x 42 frames; the water fills rows 36 to 40, row 41 is empty.
extern const Sprite rubberSleep, rubberIdle, rubberLook, rubberSwim, rubberQuack, rubberDive, rubberDive2;
extern const Sprite whiteSleep, whiteIdle, whiteLook, whiteSwim, whiteQuack, whiteDive, whiteDive2;
extern const Sprite mallardSleep, mallardIdle, mallardLook, mallardSwim, mallardQuack, mallardDive, mallardDive2;
// 48 x 19 frames; the water fills rows 16 to 18.
extern const Sprite corvaneSleep, corvaneIdle, corvaneQuack, corvaneDive, corvaneDive2;
// The small frames of the corvane kind: template icons (24 x 12) and the head (16 x 9).
extern const Sprite corvaneIcon, corvaneIconQuack, corvaneHead, corvaneHeadQuack;

}  // namespace corvane::duck
