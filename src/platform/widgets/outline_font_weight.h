#pragma once

namespace parlowen {

// Draws PostScript-outline fonts (the Chinese fonts among them) at the same
// weight on light and dark surfaces. Qt turns on FreeType's stem darkening
// for these fonts and then blends their glyphs gamma-corrected, which makes
// light text on a dark surface visibly bolder than dark text on a light
// one, while TrueType fonts (most Latin text) keep one weight. Turned off,
// both kinds are blended alike. Takes effect for fonts first drawn after
// the call; call it once before anything is drawn. Does nothing where Qt
// does not draw with FreeType.
void drawOutlineFontsAtOneWeight();

} // namespace parlowen
