// What the export and import wizards share: the page frames (the white
// welcome page and the pages with a heading band), the line and button row
// under the pages, the summary page's text and progress bar, the format controls that
// a plug-in's parameter record shows and hides (delimiter, titles, quotes)
// and the texts the wizards show in labels.
//
//   TFormatControls format(page, layout);
//   format.ApplyPlugin(plugin.GetParam());     // on choosing a format
//   TTransferOptions options = format.Options(fileName);
//
// Main thread only.
#pragma once

#include <QPixmap>
#include <QSize>
#include <QString>
#include <string>

#include "app/output/transfer/EICommon.h"
#include "app/output/transfer/TransferXml.h"

class QCheckBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QVBoxLayout;
class QWidget;

namespace cartavelo {

// The wizards' picture, drawn here (the glyph library that would hold one
// ships no pictures): a storage box with a folder and an arrow, at the
// bottom of size, the rest white. The welcome page shows it tall, the banded
// pages small.
QPixmap WizardPicture(QSize size);
// Page 0: white, the picture, the two texts and the "Skip this page next
// time." box.
QWidget* MakeWelcomePage(QWidget* parent, const char* name, const char* text1, const char* text2, QCheckBox*& chkSkip);
// A page with the white band of its bold heading and subtitle; body takes
// the page's controls.
QWidget* MakeBandedPage(QWidget* parent, const char* name, const char* heading, const char* subtitle,
                        QVBoxLayout*& body);
// The sunken line under the pages and the Cancel, Help, Back and Next row,
// added to the dialog's layout. Next carries its glyph on its right; Back
// starts disabled. Returns the line.
QFrame* AddWizardButtons(QWidget* dialog, QVBoxLayout* layout, const char* cancelCaption, QPushButton*& cmdCancel,
                         QPushButton*& cmdHelp, QPushButton*& cmdBack, QPushButton*& cmdNext);
// The summary page's word-wrapped text, filling the body.
QLabel* AddSummaryLabel(QWidget* page, QVBoxLayout* body);
// The progress bar at the foot of the summary page, without its text.
QProgressBar* AddProgressBar(QWidget* page, QVBoxLayout* body);
// The plug-in a format combo's index chooses; none for no choice.
TEIPluginRecClass* PluginAt(const TEIPluginListClass& plugins, int index);

// A text of the system's messages (paragraphs split by carriage returns)
// as a label shows it.
QString LabelText(const std::string& text);
// A summary ("Format:\tCSV" lines, a tab between caption and value, and
// blank lines between groups) as the summary label shows it: the captions
// in one column and the values in the next, so that every value starts at
// one edge whatever the length of its caption, at any font.
QString SummaryText(const std::string& text);
// The path cut in its middle with an ellipsis to fit the label's width.
std::string ShortenedPath(const QLabel& label, const std::string& path);

// The delimiter group, "First record contains field names" and the quote
// choice, laid out on one page. A plug-in's parameter record shows, hides
// and resets them; a hidden control counts as not chosen.
class TFormatControls {
 public:
  TFormatControls(QWidget* page, QVBoxLayout* layout);

  void ApplyPlugin(TEIParamClass& param);
  bool PromptShown() const;
  // "TAB", the typed character or empty; the field delimiter the plug-in
  // reads with: the tab character, the typed one or empty.
  std::string DelimiterValue() const;
  std::string DelimiterCharacter() const;
  // "34", "39" or empty; the quote character itself or empty.
  std::string QuoteValue() const;
  std::string QuoteCharacter() const;
  TTransferOptions Options(const std::string& fileName) const;

  QGroupBox* grpPrompt;
  QRadioButton* btnTabs;
  QRadioButton* btnChars;
  QLineEdit* txtChars;
  QCheckBox* chkFirstRecord;
  QWidget* pnlQuotes;
  QCheckBox* chkQuoted;
  QRadioButton* btnDouble;
  QRadioButton* btnSingle;
};

}  // namespace cartavelo
