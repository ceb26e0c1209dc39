/*
 * Builds the pages, button row, labels and format controls a transfer wizard is put together from,
 * and turns their state into text for the user or options for a plug-in. The widgets belong to
 * their Qt parents; callers get plain pointers, returned or set through reference parameters.
 * TFormatControls is fitted to the chosen plug-in by ApplyPlugin, and its getters then read the
 * widgets afresh on each call. Whether a group is hidden is part of that state: a hidden one
 * counts as an option the plug-in does not offer.
 */
#include "app/ui/transfer/WizardParts.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <algorithm>

namespace cartavelo {

namespace {

void PaintWhite(QWidget* widget) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Window, Qt::white);
  widget->setPalette(palette);
  // Without this a plain child widget leaves its background unpainted and the white would not
  // show.
  widget->setAutoFillBackground(true);
}

QLabel* WrappedLabel(const char* text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  return label;
}

}  // namespace

QPixmap WizardPicture(QSize size) {
  QPixmap picture(size);
  picture.fill(Qt::white);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  // A storage box with a file folder standing out of it and an arrow, all
  // scaled to the square at the bottom of the picture.
  const double side = std::min(size.width(), size.height());
  // For 150 by 300 the side is 150: the origin moves to (0, 150) and one unit becomes 1.5 pixels,
  // so the drawing below can use coordinates from 0 to 100 at any size. Moving comes before
  // scaling, or the offset would be scaled as well.
  painter.translate((size.width() - side) / 2, size.height() - side);
  painter.scale(side / 100.0, side / 100.0);
  painter.setPen(QPen(QColor(90, 60, 30), 2));
  painter.setBrush(QColor(236, 224, 170));
  // Drawn first so that the box and its lid cover the lower part: the folder reaches from 14 down
  // to 58, but the lid starts at 34.
  painter.drawRoundedRect(QRectF(34, 14, 40, 44), 3, 3);  // the folder
  painter.setBrush(QColor(196, 150, 96));
  painter.drawRect(QRectF(16, 40, 68, 50));  // the box
  painter.setBrush(QColor(170, 124, 74));
  painter.drawRect(QRectF(12, 34, 76, 10));  // its lid
  painter.setBrush(Qt::white);
  painter.drawRect(QRectF(38, 56, 24, 12));  // its label
  painter.setPen(QPen(QColor(33, 120, 200), 6, Qt::SolidLine, Qt::RoundCap));
  painter.drawLine(QPointF(70, 12), QPointF(92, 12));
  painter.drawLine(QPointF(84, 4), QPointF(92, 12));
  painter.drawLine(QPointF(84, 20), QPointF(92, 12));
  return picture;
}

QWidget* MakeWelcomePage(QWidget* parent, const char* name, const char* text1, const char* text2, QCheckBox*& chkSkip) {
  auto* page = new QWidget(parent);
  page->setObjectName(name);
  PaintWhite(page);
  auto* layout = new QHBoxLayout(page);
  // The tall picture at the left.
  auto* picture = new QLabel(page);
  picture->setObjectName("imgWizardBig");
  picture->setPixmap(WizardPicture(QSize(150, 300)));
  picture->setAlignment(Qt::AlignTop);
  layout->addWidget(picture);
  auto* texts = new QVBoxLayout;
  texts->addSpacing(20);
  texts->addWidget(WrappedLabel(text1, page));
  texts->addSpacing(12);
  texts->addWidget(WrappedLabel(text2, page));
  texts->addStretch();
  chkSkip = new QCheckBox("Skip this page next time.", page);
  chkSkip->setObjectName("chkSkip");
  texts->addWidget(chkSkip);
  layout->addLayout(texts, 1);
  return page;
}

// The body layout is handed back empty for the caller to fill. It has the only stretch on the
// page, so it takes the height that the band and the line leave.
QWidget* MakeBandedPage(QWidget* parent, const char* name, const char* heading, const char* subtitle,
                        QVBoxLayout*& body) {
  auto* page = new QWidget(parent);
  page->setObjectName(name);
  auto* layout = new QVBoxLayout(page);
  // The band is to reach the edges of the page; the body sets margins of its own.
  layout->setContentsMargins(0, 0, 0, 0);
  auto* band = new QWidget(page);
  PaintWhite(band);
  auto* bandLayout = new QHBoxLayout(band);
  auto* texts = new QVBoxLayout;
  auto* title = new QLabel(heading, band);
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  texts->addWidget(title);
  auto* sub = WrappedLabel(subtitle, band);
  sub->setContentsMargins(12, 0, 0, 0);
  texts->addWidget(sub);
  bandLayout->addLayout(texts, 1);
  // The small picture at the right.
  auto* picture = new QLabel(band);
  picture->setObjectName("imgWizard");
  picture->setPixmap(WizardPicture(QSize(40, 40)));
  bandLayout->addWidget(picture);
  layout->addWidget(band);
  auto* line = new QFrame(page);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  layout->addWidget(line);
  body = new QVBoxLayout;
  body->setContentsMargins(15, 6, 15, 6);
  layout->addLayout(body, 1);
  return page;
}

QFrame* AddWizardButtons(QWidget* dialog, QVBoxLayout* layout, const char* cancelCaption, QPushButton*& cmdCancel,
                         QPushButton*& cmdHelp, QPushButton*& cmdBack, QPushButton*& cmdNext) {
  auto* line = new QFrame(dialog);
  line->setObjectName("Separator");
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  layout->addWidget(line);
  auto* buttons = new QHBoxLayout;
  auto button = [dialog](const char* caption, const char* name) {
    auto* made = new QPushButton(caption, dialog);
    made->setObjectName(name);
    return made;
  };
  cmdCancel = button(cancelCaption, "cmdCancel");
  cmdHelp = button("&Help", "cmdHelp");
  cmdBack = button("&Back", "cmdBack");
  cmdNext = button("&Next", "cmdNext");
  cmdNext->setLayoutDirection(Qt::RightToLeft);  // its glyph on the right
  // Nothing here enables the button again or connects any of the four: that is left to the dialog.
  cmdBack->setEnabled(false);
  buttons->addWidget(cmdCancel);
  buttons->addWidget(cmdHelp);
  buttons->addStretch();
  buttons->addWidget(cmdBack);
  buttons->addWidget(cmdNext);
  layout->addLayout(buttons);
  return line;
}

QLabel* AddSummaryLabel(QWidget* page, QVBoxLayout* body) {
  auto* label = new QLabel(page);
  label->setObjectName("lblSummary");
  // Set outright rather than left to Qt's guess, because SummaryText returns an HTML table. Any
  // other text put here has to be escaped first.
  label->setTextFormat(Qt::RichText);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  body->addWidget(label, 1);
  return label;
}

QProgressBar* AddProgressBar(QWidget* page, QVBoxLayout* body) {
  auto* bar = new QProgressBar(page);
  bar->setObjectName("ProgressBar");
  bar->setTextVisible(false);
  body->addWidget(bar);
  return bar;
}

// Null for an index outside the list, such as the -1 of a combo box with no choice. The range is
// checked before the cast, which would turn -1 into 255. The pointer does not own the plug-in.
TEIPluginRecClass* PluginAt(const TEIPluginListClass& plugins, int index) {
  if (index < 0 || index >= plugins.Count()) return nullptr;
  return &plugins.Get(static_cast<std::uint8_t>(index));
}

QString LabelText(const std::string& text) {
  QString shown = QString::fromStdString(text);
  // Pairs go first: replacing single returns before them would make two line ends out of each
  // "\r\n".
  shown.replace("\r\n", "\n");
  shown.replace('\r', '\n');
  return shown;
}

// Each line becomes a table row, split at its first tab: "Encoding:\tUTF-8" gives a caption cell
// and a value cell, while a line without a tab spans both columns. The pieces are escaped one by
// one before the markup is added, so a "<" in a file name is shown as it is.
QString SummaryText(const std::string& text) {
  // A tab stop would move the value of a caption longer than the stop
  // ("Encoding:") to the next one.
  QString html = "<table cellspacing=\"0\" cellpadding=\"0\">";
  for (const QString& line : LabelText(text).split('\n')) {
    const qsizetype tab = line.indexOf('\t');
    if (tab < 0) {
      // The non-breaking space gives a blank line's row some content, so that it keeps its height.
      html += "<tr><td colspan=\"2\">" + (line.isEmpty() ? QString("&nbsp;") : line.toHtmlEscaped()) + "</td></tr>";
    } else {
      html += "<tr><td style=\"white-space:pre\">" + line.left(tab).toHtmlEscaped() + "&nbsp;&nbsp;&nbsp;</td><td>" +
              line.mid(tab + 1).toHtmlEscaped() + "</td></tr>";
    }
  }
  return html + "</table>";
}

std::string ShortenedPath(const QLabel& label, const std::string& path) {
  // A label on a page not shown yet has no width of its own: the page's
  // is the one it will get.
  const int width = std::max(label.width(), label.window()->width() - 60);
  // Cutting in the middle keeps the start of the path and the file name. In a window 500 wide, a
  // label 100 wide allows 440 pixels. The result is for display only, as it may no longer name the
  // file.
  return QFontMetrics(label.font()).elidedText(QString::fromStdString(path), Qt::ElideMiddle, width).toStdString();
}

// The prompt, the titles box and the quote panel all start hidden until ApplyPlugin shows what the
// plug-in asks for. The handlers connected at the end capture this, so the object must live as
// long as its widgets can send signals.
TFormatControls::TFormatControls(QWidget* page, QVBoxLayout* layout) {
  auto* row = new QHBoxLayout;
  grpPrompt = new QGroupBox(page);
  grpPrompt->setObjectName("grpPrompt");
  auto* prompt = new QHBoxLayout(grpPrompt);
  btnTabs = new QRadioButton("Tab", grpPrompt);
  btnTabs->setObjectName("btnTabs");
  btnTabs->setChecked(true);
  btnChars = new QRadioButton("Character", grpPrompt);
  btnChars->setObjectName("btnChars");
  txtChars = new QLineEdit(grpPrompt);
  txtChars->setObjectName("txtChars");
  txtChars->setMaxLength(1);
  txtChars->setFixedWidth(28);
  prompt->addWidget(btnTabs);
  prompt->addWidget(btnChars);
  prompt->addWidget(txtChars);
  prompt->addStretch();
  grpPrompt->hide();
  row->addWidget(grpPrompt);

  auto* options = new QVBoxLayout;
  chkFirstRecord = new QCheckBox("First record contains field names", page);
  chkFirstRecord->setObjectName("chkFirstRecord");
  chkFirstRecord->setChecked(true);
  chkFirstRecord->hide();
  options->addWidget(chkFirstRecord);
  // Radio buttons exclude their siblings under the same parent, so a panel of their own keeps the
  // quote marks independent of the Tab and Character pair.
  pnlQuotes = new QWidget(page);
  pnlQuotes->setObjectName("pnlQuotes");
  auto* quotes = new QVBoxLayout(pnlQuotes);
  quotes->setContentsMargins(0, 0, 0, 0);
  chkQuoted = new QCheckBox("Text fields are surrounded by quote marks", pnlQuotes);
  chkQuoted->setObjectName("chkQuoted");
  btnDouble = new QRadioButton("\"", pnlQuotes);
  btnDouble->setObjectName("btnDouble");
  btnSingle = new QRadioButton("'", pnlQuotes);
  btnSingle->setObjectName("btnSingle");
  btnDouble->setEnabled(false);
  btnSingle->setEnabled(false);
  quotes->addWidget(chkQuoted);
  auto* marks = new QHBoxLayout;
  marks->setContentsMargins(24, 0, 0, 0);
  marks->addWidget(btnDouble);
  marks->addWidget(btnSingle);
  marks->addStretch();
  quotes->addLayout(marks);
  pnlQuotes->hide();
  options->addWidget(pnlQuotes);
  options->addStretch();
  row->addLayout(options, 1);
  layout->addLayout(row);

  QObject::connect(btnTabs, &QRadioButton::clicked, txtChars, [this] { txtChars->clear(); });
  QObject::connect(txtChars, &QLineEdit::selectionChanged, btnChars, [this] { btnChars->setChecked(true); });
  QObject::connect(txtChars, &QLineEdit::textEdited, btnChars, [this] { btnChars->setChecked(true); });
  // Listens to toggled, not clicked, so that ApplyPlugin's setChecked(false) resets the two marks
  // as well.
  QObject::connect(chkQuoted, &QCheckBox::toggled, btnDouble, [this](bool checked) {
    // Both buttons off and unchecked, or on with the double quote chosen.
    btnDouble->setAutoExclusive(false);
    btnSingle->setAutoExclusive(false);
    // Qt refuses to uncheck the checked button of an exclusive group, which is why exclusiveness
    // is off for these two calls.
    btnDouble->setChecked(checked);
    btnSingle->setChecked(false);
    btnDouble->setAutoExclusive(true);
    btnSingle->setAutoExclusive(true);
    btnDouble->setEnabled(checked);
    btnSingle->setEnabled(checked);
  });
}

// A hidden prompt keeps the user's delimiter choice, and the getters answer with an empty string
// meanwhile. The titles and quote boxes are unchecked when hidden.
void TFormatControls::ApplyPlugin(TEIParamClass& param) {
  const std::string prompt = param.Prompt();
  if (!prompt.empty()) {
    grpPrompt->setTitle(QString::fromStdString(" " + prompt + " "));
    grpPrompt->show();
  } else {
    grpPrompt->hide();
  }
  if (param.TitlesOption()) {
    chkFirstRecord->show();
  } else {
    chkFirstRecord->hide();
    chkFirstRecord->setChecked(false);
  }
  if (param.QuoteOption()) {
    pnlQuotes->show();
  } else {
    pnlQuotes->hide();
    chkQuoted->setChecked(false);
  }
}

// Asks isHidden, not isVisible: while the wizard shows another page, isVisible is false even for a
// prompt the plug-in wants.
bool TFormatControls::PromptShown() const { return !grpPrompt->isHidden(); }

// The form passed on in Options: the word TAB, or the character typed. Empty when there is no
// prompt, and also when Character is chosen with nothing typed.
std::string TFormatControls::DelimiterValue() const {
  if (!PromptShown()) return "";
  return btnTabs->isChecked() ? "TAB" : txtChars->text().toStdString();
}

// The same choice as the delimiter itself, with a real tab in place of the word.
std::string TFormatControls::DelimiterCharacter() const {
  if (!PromptShown()) return "";
  return btnTabs->isChecked() ? "\t" : txtChars->text().toStdString();
}

std::string TFormatControls::QuoteValue() const {
  if (pnlQuotes->isHidden() || !chkQuoted->isChecked()) return "";
  // The decimal character codes of the double and the single quote, as text.
  return btnDouble->isChecked() ? "34" : btnSingle->isChecked() ? "39" : "";
}

std::string TFormatControls::QuoteCharacter() const {
  const std::string value = QuoteValue();
  return value == "34" ? "\"" : value == "39" ? "'" : "";
}

TTransferOptions TFormatControls::Options(const std::string& fileName) const {
  // The hidden test matters before the first ApplyPlugin, when the box is hidden but still checked
  // from the constructor.
  return {fileName, DelimiterValue(), QuoteValue(), !chkFirstRecord->isHidden() && chkFirstRecord->isChecked()};
}

}  // namespace cartavelo
