// What the wizards' tests share: the main window's fixture (tables open,
// scripted services) with a dialog factory that records the label-name
// selection it is asked for and answers the reference record form from a
// script, and small ways to drive the wizards' widgets.
#pragma once

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTest>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "app/data/TSQLRec.h"
#include "tests/app/ui/main/MainWindowTestSupport.h"

namespace cartavelo::testing_support {

class TTransferDialogs : public TScriptedDialogs {
 public:
  using TScriptedDialogs::TScriptedDialogs;

  TModalResult NameSelect(int mode, std::vector<TNameSelectEntry>& names) override {
    std::string call = "NameSelect " + std::to_string(mode) + ":";
    for (const TNameSelectEntry& entry : names) call += " " + entry.Text;
    Calls.push_back(call);
    return mrClose;
  }
  TModalResult ReferenceRecord(TSQLRecClass& record, TReferenceFormFlags&) override {
    Calls.push_back("ReferenceRecord");
    return ReferenceForm ? ReferenceForm(record) : mrCancel;
  }

  std::function<TModalResult(TSQLRecClass&)> ReferenceForm;
};

class TransferWizardTest : public MainWindowTest {
 protected:
  TransferWizardTest() : Transfer(Ui) {}

  // The item of that text chosen as a user picks it.
  static void Choose(QComboBox* combo, const std::string& text) {
    const int index = combo->findText(QString::fromStdString(text));
    ASSERT_GE(index, 0) << text;
    combo->setCurrentIndex(index);
    emit combo->activated(index);
  }
  static void ClickEntry(QListWidget* list, const std::string& text) {
    const QList<QListWidgetItem*> found = list->findItems(QString::fromStdString(text), Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1) << text;
    list->scrollToItem(found[0]);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(found[0]).center());
  }
  // On the summary page: every "click on the X button" of every page names
  // a button the wizard shows now (no "Finish" where the last button reads
  // "Export"), and every page shows its picture, drawn.
  static void ExpectTextsNameItsButtonsAndPagesShowPictures(QDialog& wizard) {
    std::vector<std::string> captions;
    for (const QPushButton* button : wizard.findChildren<QPushButton*>())
      if (button->isVisible()) captions.push_back(button->text().remove('&').toStdString());
    const QRegularExpression named("click on the (\\w+) button", QRegularExpression::CaseInsensitiveOption);
    int mentions = 0;
    for (const QLabel* label : wizard.findChildren<QLabel*>()) {
      for (auto match = named.globalMatch(label->text()); match.hasNext();) {
        const std::string button = match.next().captured(1).toStdString();
        ++mentions;
        EXPECT_NE(std::find(captions.begin(), captions.end(), button), captions.end())
            << "\"" << label->text().toStdString() << "\" names " << button;
      }
    }
    EXPECT_GE(mentions, 4);
    const auto* pages = wizard.findChild<QStackedWidget*>();
    ASSERT_NE(pages, nullptr);
    for (int i = 0; i < pages->count(); ++i) {
      SCOPED_TRACE("page " + std::to_string(i));
      const QList<QLabel*> pictures = pages->widget(i)->findChildren<QLabel*>(i == 0 ? "imgWizardBig" : "imgWizard");
      ASSERT_EQ(pictures.size(), 1);
      const QImage image = pictures[0]->pixmap().toImage();
      ASSERT_FALSE(image.isNull());
      // Drawn: more than the white ground.
      int coloured = 0;
      for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) coloured += image.pixel(x, y) != qRgb(255, 255, 255) ? 1 : 0;
      EXPECT_GT(coloured, image.width() * image.height() / 10);
    }
  }

  std::vector<std::string> Headings() const {
    std::vector<std::string> headings;
    for (const TShownMessage& message : Ui.Messages) headings.push_back(message.Heading);
    return headings;
  }

  TTransferDialogs Transfer;
};

}  // namespace cartavelo::testing_support
