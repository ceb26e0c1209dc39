// The program's own picture set: the button pictures and marks the windows
// load by name from a glyph library, drawn here when no library beside the
// program holds them, so that every window shows its pictures out of the
// box. TakeGlyphs (FormSupport.h) asks for a drawing of each name the
// library lacks.
//
//   const QPixmap mark = DrawnGlyph("Destroyed");     // null for a name it does not draw
//
// Each picture is drawn on a 16-unit grid scaled to its size: names ending
// in "24" are 24 pixels square, the "Destroyed" mark 14, all others 16. A
// picture is one glyph, never a strip (GlyphIcon takes it whole). Call from
// the interface thread only (it paints).
#pragma once

#include <QPixmap>
#include <string_view>

namespace cartavelo {

QPixmap DrawnGlyph(std::string_view name);

}  // namespace cartavelo
