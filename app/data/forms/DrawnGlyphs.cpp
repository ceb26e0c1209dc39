/*
 * Draws the program's small button and list pictures from vector shapes, found by name. DrawnGlyph
 * takes the size from the name, looks the rest up in the table of Drawings, and runs the entry
 * found there on a painter scaled so that every drawing works on a grid of 16 by 16 units. The
 * entries are built from shared helpers for pages, folders, boxes, arrows and badges. Most helpers
 * leave their pen and brush set on the painter, so each drawing step sets those it needs first.
 * Later shapes cover earlier ones, which makes the order of calls part of each picture.
 */
#include "app/data/forms/DrawnGlyphs.h"

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <functional>
#include <map>
#include <string>

namespace cartavelo {

namespace {

// The set's few colours, so that its pictures look like one family.
const QColor Ink(70, 70, 70);
// Also the colour of the signs on badges and of the help mark, not only of sheets.
const QColor Paper(252, 252, 250);
const QColor Manila(236, 196, 102);
const QColor ManilaEdge(150, 112, 36);
const QColor Carton(200, 150, 88);
const QColor CartonEdge(120, 82, 40);
const QColor Blue(42, 111, 201);
const QColor Green(46, 158, 68);
const QColor Red(198, 40, 40);
const QColor Steel(120, 128, 140);

// The round cap matters for more than looks: drawPoint with such a pen gives a round dot as wide
// as the pen, which the calendar's days, the door's knob and the help mark's dot rely on.
QPen Outline(const QColor& colour, qreal width = 1.0) {
  QPen pen(colour, width);
  pen.setJoinStyle(Qt::RoundJoin);
  pen.setCapStyle(Qt::RoundCap);
  return pen;
}

// A sheet of paper with its top right corner folded down.
void DrawPage(QPainter& p, const QRectF& r) {
  // The fold is 35% of the width and is used for both directions, so the cut runs at 45 degrees. A
  // page 10 wide starting at (2.5, 1.5) has a fold of 3.5: the cut goes from (9, 1.5) to (12.5,
  // 5).
  const qreal fold = r.width() * 0.35;
  QPolygonF sheet;
  sheet << r.topLeft() << QPointF(r.right() - fold, r.top()) << QPointF(r.right(), r.top() + fold) << r.bottomRight()
        << r.bottomLeft();
  p.setPen(Outline(Ink));
  p.setBrush(Paper);
  p.drawPolygon(sheet);
  // The flap's two inner edges, drawn over the sheet; with the cut they form the folded triangle.
  p.drawPolyline(QPolygonF() << QPointF(r.right() - fold, r.top()) << QPointF(r.right() - fold, r.top() + fold)
                             << QPointF(r.right(), r.top() + fold));
}

// Lines of text on a page, for the pictures of printed matter.
void DrawLines(QPainter& p, qreal left, qreal right, qreal top, int count) {
  // The lines lie 2 units apart: a count of 3 from top 6 draws them at 6, 8 and 10. The caller
  // must keep the last one on the page.
  p.setPen(Outline(Steel, 0.8));
  for (int i = 0; i < count; ++i) p.drawLine(QPointF(left, top + 2 * i), QPointF(right, top + 2 * i));
}

// A file folder seen from the front, its tab on the left.
void DrawFolder(QPainter& p, const QRectF& r) {
  // The rectangle includes the tab, so the body begins 2 units below its top. The tab takes 40% of
  // the width and slopes down by 50%: for a folder 12 wide from x 1.5, it is flat to 6.3 and meets
  // the body at 7.5.
  QPainterPath path;
  path.moveTo(r.left(), r.top() + 2);
  path.lineTo(r.left(), r.top());
  path.lineTo(r.left() + r.width() * 0.4, r.top());
  path.lineTo(r.left() + r.width() * 0.5, r.top() + 2);
  path.lineTo(r.right(), r.top() + 2);
  path.lineTo(r.right(), r.bottom());
  path.lineTo(r.left(), r.bottom());
  path.closeSubpath();
  p.setPen(Outline(ManilaEdge));
  p.setBrush(Manila);
  p.drawPath(path);
  // The rim of the front, 1.5 units under the body's top edge.
  p.drawLine(QPointF(r.left(), r.top() + 3.5), QPointF(r.right(), r.top() + 3.5));
}

// A storage box: a carton with its lid and a label.
void DrawBox(QPainter& p, const QRectF& r) {
  p.setPen(Outline(CartonEdge));
  p.setBrush(Carton);
  p.drawRect(r);
  // The lid sticks out half a unit on each side, so a box needs that much room around its
  // rectangle.
  p.drawRect(QRectF(r.left() - 0.5, r.top(), r.width() + 1, 3));
  p.setBrush(Paper);
  p.setPen(Outline(CartonEdge, 0.8));
  // The label ends 8 units below the top, so a box must be higher than that to hold it.
  p.drawRect(QRectF(r.center().x() - 2.5, r.top() + 5, 5, 3));
}

// A round badge with a sign on it, at the bottom right of a picture.
void DrawBadge(QPainter& p, const QPointF& centre, const QColor& colour, const std::function<void()>& sign) {
  // The pale rim sets the badge off from the picture beneath it.
  p.setPen(Outline(Paper, 1.0));
  p.setBrush(colour);
  p.drawEllipse(centre, 3.6, 3.6);
  // The pen is made ready for the sign, so sign only has to draw its lines. It must run after the
  // circle, which would cover it.
  p.setPen(Outline(Paper, 1.3));
  sign();
}

void DrawPlusBadge(QPainter& p, const QPointF& c = QPointF(12, 12)) {
  DrawBadge(p, c, Green, [&] {
    p.drawLine(QPointF(c.x() - 2, c.y()), QPointF(c.x() + 2, c.y()));
    p.drawLine(QPointF(c.x(), c.y() - 2), QPointF(c.x(), c.y() + 2));
  });
}

// A thick arrow from one point to another.
void DrawArrow(QPainter& p, const QPointF& from, const QPointF& to, const QColor& colour, qreal width = 2.0) {
  p.setPen(Outline(colour, width));
  const QLineF shaft(from, to);
  // Runs from the tip back towards the tail; turned 40 degrees to either side it gives the two
  // wings, so the head fits any direction. For an arrow from (2, 8) to (14, 8) the wings end near
  // (11.3, 5.75) and (11.3, 10.25). The head stays 3.5 units long whatever the shaft's length.
  QLineF back(to, from);
  back.setLength(3.5);
  QLineF wing1 = back;
  wing1.setAngle(back.angle() + 40);
  QLineF wing2 = back;
  wing2.setAngle(back.angle() - 40);
  p.drawLine(shaft);
  p.drawLine(wing1);
  p.drawLine(wing2);
}

// A solid triangle pointing left or right, for page steps.
void DrawTriangle(QPainter& p, qreal tipX, qreal baseX, const QColor& colour) {
  // The direction follows from the two x values: a tip left of the base points left, as in
  // DrawTriangle(p, 4, 11.5, Blue). Without an outline the shape keeps exactly to its corners.
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  p.drawPolygon(QPolygonF() << QPointF(tipX, 8) << QPointF(baseX, 3.5) << QPointF(baseX, 12.5));
}

// x is the middle of the bar, which is 2 wide and spans 3.5 to 12.5 like the triangles, so the two
// line up.
void DrawBar(QPainter& p, qreal x, const QColor& colour) {
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  p.drawRect(QRectF(x - 1, 3.5, 2, 9));
}

void DrawMagnifier(QPainter& p, const QPointF& centre, qreal radius) {
  p.setPen(Outline(Ink, 1.6));
  p.setBrush(QColor(210, 228, 250));
  p.drawEllipse(centre, radius, radius);
  // Points down to the right from the centre and is 2.3 radii long, but only the part outside the
  // lens is drawn. The start lies at 1 / 2.3 + 0.05, about 0.485 of the length: with radius 4.5
  // that is 5.0 units from the centre, just past the rim.
  QLineF handle(centre, centre + QPointF(radius, radius));
  handle.setLength(radius * 2.3);
  p.setPen(Outline(Ink, 2.4));
  p.drawLine(QLineF(handle.pointAt(radius / handle.length() + 0.05), handle.p2()));
}

// Drawn from back to front: the sheet going in, the body, then the printed sheet, which overlaps
// the body's lower edge from y 10.5.
void DrawPrinter(QPainter& p) {
  p.setPen(Outline(Ink));
  p.setBrush(Paper);
  p.drawRect(QRectF(4.5, 1.5, 7, 5));
  p.setBrush(QColor(190, 196, 204));
  p.drawRoundedRect(QRectF(1.5, 6.5, 13, 5.5), 1, 1);
  p.setBrush(Paper);
  p.drawRect(QRectF(4.5, 10.5, 7, 4));
  DrawLines(p, 6, 10, 12, 1);
  p.setPen(Outline(Green, 1.2));
  // A small lamp on the body, a dot made by the round pen.
  p.drawPoint(QPointF(12.5, 8.5));
}

void DrawPencil(QPainter& p, const QPointF& tip, qreal length) {
  // The pencil is drawn lying along the x axis with its point at the origin, then moved to tip and
  // turned so that it rises to the right. Without save and restore, whatever is drawn next would
  // be moved and turned as well.
  p.save();
  p.translate(tip);
  p.rotate(-45);
  p.setPen(Outline(Ink, 0.8));
  p.setBrush(QColor(250, 200, 60));
  // length counts from the point to the end of the rubber: 3 units of point, the shaft, 2 of
  // rubber. With 11 the shaft runs from 3 to 9 and the rubber from 9 to 11; length must exceed 5
  // to leave a shaft.
  p.drawRect(QRectF(3, -1.6, length - 5, 3.2));
  p.setBrush(QColor(240, 150, 150));
  p.drawRect(QRectF(length - 2, -1.6, 2, 3.2));
  p.setBrush(QColor(240, 220, 180));
  p.drawPolygon(QPolygonF() << QPointF(0, 0) << QPointF(3, -1.6) << QPointF(3, 1.6));
  p.restore();
}

void DrawCross(QPainter& p, const QRectF& r, const QColor& colour, qreal width) {
  p.setPen(Outline(colour, width));
  p.drawLine(r.topLeft(), r.bottomRight());
  p.drawLine(r.topRight(), r.bottomLeft());
}

void DrawUndoArrow(QPainter& p) {
  p.setPen(Outline(Blue, 2.0));
  // drawPath would fill the area under the open curve with the brush left from before.
  p.setBrush(Qt::NoBrush);
  QPainterPath curve;
  curve.moveTo(4, 6);
  curve.cubicTo(QPointF(12, 3), QPointF(15, 11), QPointF(8, 13.5));
  p.drawPath(curve);
  // Both strokes start where the curve does, so the arrowhead sits at the curve's beginning.
  p.drawLine(QPointF(4, 6), QPointF(7.5, 2.8));
  p.drawLine(QPointF(4, 6), QPointF(7.8, 8.2));
}

void DrawCalendar(QPainter& p) {
  p.setPen(Outline(Ink));
  p.setBrush(Paper);
  p.drawRect(QRectF(1.5, 2.5, 13, 12));
  p.setBrush(Red);
  // The red heading covers the top of the sheet, and the two rings drawn next stand across its
  // upper edge.
  p.drawRect(QRectF(1.5, 2.5, 13, 3));
  p.setPen(Outline(Ink, 1.2));
  p.drawLine(QPointF(4.5, 1), QPointF(4.5, 4));
  p.drawLine(QPointF(11.5, 1), QPointF(11.5, 4));
  p.setPen(Outline(Steel, 1.2));
  // Three rows of four dots for the days: x runs 4, 6.7, 9.4, 12.1 and y 8, 10.4, 12.8, all below
  // the heading and inside the frame.
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 4; ++col) p.drawPoint(QPointF(4 + col * 2.7, 8 + row * 2.4));
}

void DrawHelp(QPainter& p) {
  p.setPen(Outline(Blue.darker(130)));
  p.setBrush(Blue);
  p.drawEllipse(QPointF(8, 8), 6.8, 6.8);
  p.setPen(Outline(Paper, 2.0));
  // The question mark is an open path; a brush would fill its hook.
  p.setBrush(Qt::NoBrush);
  QPainterPath mark;
  // Two joined curves: over the top to the right, then down to the stem's end at (8, 9.8). The dot
  // below is a point.
  mark.moveTo(5.6, 6.2);
  mark.cubicTo(QPointF(5.6, 3.0), QPointF(10.6, 3.0), QPointF(10.4, 6.0));
  mark.cubicTo(QPointF(10.2, 8.0), QPointF(8.0, 7.8), QPointF(8.0, 9.8));
  p.drawPath(mark);
  p.drawPoint(QPointF(8, 12.2));
}

void DrawFunnel(QPainter& p) {
  p.setPen(Outline(Ink));
  p.setBrush(QColor(120, 170, 230));
  // The spout ends in a slant, 14 on the right and 12.5 on the left.
  p.drawPolygon(QPolygonF() << QPointF(1.5, 2.5) << QPointF(14.5, 2.5) << QPointF(9.5, 8.5) << QPointF(9.5, 14)
                            << QPointF(6.5, 12.5) << QPointF(6.5, 8.5));
}

void DrawDisk(QPainter& p) {
  p.setPen(Outline(Ink));
  p.setBrush(Blue);
  // The top right corner is cut off; the two rectangles drawn next lie on this body.
  p.drawPolygon(QPolygonF() << QPointF(1.5, 1.5) << QPointF(12.5, 1.5) << QPointF(14.5, 3.5) << QPointF(14.5, 14.5)
                            << QPointF(1.5, 14.5));
  p.setBrush(Paper);
  p.drawRect(QRectF(4, 1.5, 8, 5));
  p.setBrush(QColor(220, 224, 230));
  p.drawRect(QRectF(3.5, 9, 9, 5.5));
}

void DrawDoor(QPainter& p) {
  p.setPen(Outline(Ink));
  p.setBrush(QColor(170, 120, 70));
  p.drawRect(QRectF(2.5, 1.5, 8, 13));
  p.setBrush(Paper);
  p.drawPoint(QPointF(8.5, 8.5));
  // Starts on the door and ends beyond its right edge at 10.5, so it must come after the door.
  DrawArrow(p, QPointF(7, 8), QPointF(15, 8), Green, 1.8);
}

// A page under a magnifier: a preview.
void DrawPreview(QPainter& p) {
  DrawPage(p, QRectF(1.5, 1.5, 10, 13));
  DrawMagnifier(p, QPointF(9, 9), 3.2);
}

// The mark of a destroyed folder in the lists: a sheet struck through.
void DrawDestroyedMark(QPainter& p) {
  DrawPage(p, QRectF(2.5, 1.5, 10, 13));
  DrawCross(p, QRectF(3, 4, 10, 10), Red, 2.2);
}

// A name's drawing on the 16-unit grid; the suffix "16" or "24" names the
// size only.
const std::map<std::string, std::function<void(QPainter&)>, std::less<>>& Drawings() {
  // Built once, on the first call. std::less<> lets find take a string_view without making a
  // string. Names are compared with case, hence the two spellings of some entries, and must be
  // entered without a size suffix, since DrawnGlyph removes it before looking.
  static const std::map<std::string, std::function<void(QPainter&)>, std::less<>> drawings = {
      {"Destroyed", DrawDestroyedMark},
      {"New",
       [](QPainter& p) {
         DrawPage(p, QRectF(2.5, 1.5, 10, 13));
         DrawPlusBadge(p);
       }},
      {"Edit",
       [](QPainter& p) {
         DrawPage(p, QRectF(1.5, 1.5, 10, 13));
         DrawLines(p, 3.5, 8, 6, 3);
         // Drawn last so that it lies over the page and its lines.
         DrawPencil(p, QPointF(7, 14), 11);
       }},
      {"NewBox",
       [](QPainter& p) {
         DrawBox(p, QRectF(1.5, 4.5, 12, 9));
         DrawPlusBadge(p);
       }},
      {"EditBox",
       [](QPainter& p) {
         DrawBox(p, QRectF(1.5, 4.5, 12, 9));
         DrawPencil(p, QPointF(8, 15), 10);
       }},
      {"Find", [](QPainter& p) { DrawMagnifier(p, QPointF(6.5, 6.5), 4.5); }},
      {"Print", DrawPrinter},
      {"Undo", DrawUndoArrow},
      {"UnDo", DrawUndoArrow},
      {"Delete", [](QPainter& p) { DrawCross(p, QRectF(3, 3, 10, 10), Red, 2.6); }},
      {"Destroy",
       [](QPainter& p) {
         // A shredder: the box's mouth above, strips below.
         p.setPen(Outline(Ink));
         p.setBrush(QColor(150, 156, 166));
         p.drawRoundedRect(QRectF(1.5, 3.5, 13, 5), 1, 1);
         p.setPen(Outline(Paper.darker(115), 1.4));
         // Four strips, at 3.5, 6, 8.5 and 11; the next x would be 13.5, where the loop ends.
         // Steps of 2.5 are exact in binary, so the count is certain.
         for (qreal x = 3.5; x < 13.5; x += 2.5) p.drawLine(QPointF(x, 9.5), QPointF(x, 14.5));
         p.setPen(Outline(Red, 1.2));
         p.drawPoint(QPointF(12.5, 6));
       }},
      {"CheckOut",
       [](QPainter& p) {
         DrawBox(p, QRectF(1.5, 4.5, 9, 9));
         // Leads from inside the box out past its right edge at 10.5. CheckIn mirrors this: its
         // box stands to the right and the arrow runs into it from the left.
         DrawArrow(p, QPointF(7, 11), QPointF(15, 11), Green);
       }},
      {"CheckIn",
       [](QPainter& p) {
         DrawBox(p, QRectF(5.5, 4.5, 9, 9));
         DrawArrow(p, QPointF(1, 11), QPointF(9, 11), Blue);
       }},
      {"FolderWiz",
       [](QPainter& p) {
         DrawFolder(p, QRectF(1.5, 4.5, 12, 9));
         p.setPen(Outline(Blue, 1.2));
         // Four strokes crossing at (13, 3) make a star.
         p.drawLine(QPointF(13, 1), QPointF(13, 5));
         p.drawLine(QPointF(11, 3), QPointF(15, 3));
         p.drawLine(QPointF(11.6, 1.6), QPointF(14.4, 4.4));
         p.drawLine(QPointF(14.4, 1.6), QPointF(11.6, 4.4));
       }},
      {"Help", DrawHelp},
      {"Dates", DrawCalendar},
      {"Filter", DrawFunnel},
      {"Folder", [](QPainter& p) { DrawFolder(p, QRectF(1.5, 3.5, 13, 10)); }},
      {"NewFolder",
       [](QPainter& p) {
         DrawFolder(p, QRectF(1.5, 2.5, 12, 9.5));
         DrawPlusBadge(p);
       }},
      {"Batch",
       [](QPainter& p) {
         // From back to front, each folder 2 units left of and 3 below the last, so that the tops
         // and right edges of the hidden ones still show.
         DrawFolder(p, QRectF(5.5, 1.5, 9, 7));
         DrawFolder(p, QRectF(3.5, 4.5, 9, 7));
         DrawFolder(p, QRectF(1.5, 7.5, 9, 7));
       }},
      {"Import",
       [](QPainter& p) {
         p.setPen(Outline(Ink));
         p.setBrush(QColor(220, 224, 230));
         p.drawRect(QRectF(1.5, 10.5, 13, 4));
         // Points down and stops a unit above the tray; Export uses the same tray with the arrow's
         // ends swapped.
         DrawArrow(p, QPointF(8, 1), QPointF(8, 9.5), Green);
       }},
      {"Export",
       [](QPainter& p) {
         p.setPen(Outline(Ink));
         p.setBrush(QColor(220, 224, 230));
         p.drawRect(QRectF(1.5, 10.5, 13, 4));
         DrawArrow(p, QPointF(8, 9.5), QPointF(8, 1), Blue);
       }},
      {"Forward", [](QPainter& p) { DrawArrow(p, QPointF(2, 8), QPointF(14, 8), Green, 2.4); }},
      {"Back", [](QPainter& p) { DrawArrow(p, QPointF(14, 8), QPointF(2, 8), Green, 2.4); }},
      {"CloseBtn", DrawDoor},
      {"Exit", DrawDoor},
      {"OpenFile",
       [](QPainter& p) {
         DrawFolder(p, QRectF(1.5, 3.5, 12, 10));
         p.setPen(Outline(ManilaEdge));
         p.setBrush(Manila.lighter(112));
         // The open front leaf, lighter than the back and leaning right; it shares the lower left
         // corner (1.5, 13.5) with the folder behind it.
         p.drawPolygon(QPolygonF() << QPointF(3.5, 7.5) << QPointF(15, 7.5) << QPointF(13.5, 13.5)
                                   << QPointF(1.5, 13.5));
       }},
      {"SaveFile", DrawDisk},
      // The report windows and folder search spell it two ways.
      {"PreviewBtn", DrawPreview},
      {"Previewbtn", DrawPreview},
      {"Refresh",
       [](QPainter& p) {
         p.setPen(Outline(Green, 2.0));
         p.setBrush(Qt::NoBrush);
         // Qt counts arc angles in sixteenths of a degree, counterclockwise from the right. This
         // one starts at 30 and covers 280 degrees, leaving a gap of 80 on the right side.
         p.drawArc(QRectF(2.5, 2.5, 11, 11), 30 * 16, 280 * 16);
         // The two strokes meet near the arc's start, which lies at about (12.8, 5.25); a change
         // to the start angle has to move them too.
         p.drawLine(QPointF(13, 5), QPointF(13.5, 1.5));
         p.drawLine(QPointF(13, 5), QPointF(9.5, 4.5));
       }},
      {"PrintSetup",
       [](QPainter& p) {
         DrawPrinter(p);
         p.setPen(Outline(Blue, 1.4));
         p.drawLine(QPointF(1, 15), QPointF(6, 15));
       }},
      {"ZoomIn",
       [](QPainter& p) {
         DrawMagnifier(p, QPointF(6.5, 6.5), 4.8);
         // The pen left by the magnifier is the thick one of its handle, so the sign sets a
         // thinner one.
         p.setPen(Outline(Ink, 1.3));
         p.drawLine(QPointF(4.5, 6.5), QPointF(8.5, 6.5));
         p.drawLine(QPointF(6.5, 4.5), QPointF(6.5, 8.5));
       }},
      {"ZoomOut",
       [](QPainter& p) {
         DrawMagnifier(p, QPointF(6.5, 6.5), 4.8);
         p.setPen(Outline(Ink, 1.3));
         p.drawLine(QPointF(4.5, 6.5), QPointF(8.5, 6.5));
       }},
      {"ZoomWidth",
       [](QPainter& p) {
         DrawPage(p, QRectF(2.5, 1.5, 11, 13));
         // Both arrows start in the middle and stop half a unit inside the page's edges at 2.5 and
         // 13.5.
         DrawArrow(p, QPointF(8, 8), QPointF(3, 8), Blue, 1.4);
         DrawArrow(p, QPointF(8, 8), QPointF(13, 8), Blue, 1.4);
       }},
      {"ZoomPage",
       [](QPainter& p) {
         DrawPage(p, QRectF(3.5, 1.5, 9, 13));
         // Lines at 6, 8, 10 and 12, clear of the fold above and the page's end at 14.5.
         DrawLines(p, 5, 10, 6, 4);
       }},
      {"FirstPage",
       [](QPainter& p) {
         DrawBar(p, 3.5, Blue);
         // The bar ends at 4.5 and the tip stands at 5; LastPage keeps the same gap of half a unit
         // between its tip at 11 and its bar from 11.5.
         DrawTriangle(p, 5, 12.5, Blue);
       }},
      {"PrevPage", [](QPainter& p) { DrawTriangle(p, 4, 11.5, Blue); }},
      {"NextPage", [](QPainter& p) { DrawTriangle(p, 12, 4.5, Blue); }},
      {"LastPage",
       [](QPainter& p) {
         DrawTriangle(p, 11, 3.5, Blue);
         DrawBar(p, 12.5, Blue);
       }},
  };
  return drawings;
}

}  // namespace

// "Print24" gives the drawing "Print" at 24 pixels, "Print16" and plain "Print" the same at 16.
// "Destroyed" alone is 14 pixels.
QPixmap DrawnGlyph(std::string_view name) {
  std::string_view base = name;
  int size = 16;
  if (name == "Destroyed") {
    size = 14;
  } else if (name.size() > 2 && (name.ends_with("16") || name.ends_with("24"))) {
    // The length test before this leaves at least one character for the name once the suffix is
    // cut off.
    size = name.ends_with("24") ? 24 : 16;
    base = name.substr(0, name.size() - 2);
  }
  const auto found = Drawings().find(base);
  // An unknown name gives a null pixmap, which callers can test with isNull().
  if (found == Drawings().end()) return QPixmap();
  QPixmap picture(size, size);
  // A new pixmap's contents are undefined until filled, and the parts no shape covers must stay
  // see-through.
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  // Maps the 16 units to the picture's pixels: a factor of 1.5 for 24 and 0.875 for 14. Pen widths
  // scale along, so the lines keep their proportions at every size.
  painter.scale(size / 16.0, size / 16.0);
  found->second(painter);
  return picture;
}

}  // namespace cartavelo
