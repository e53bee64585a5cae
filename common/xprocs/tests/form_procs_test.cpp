/*
 * Tests the centring arithmetic, centring on a parent and on the main form, and forgetting a main
 * form once it is destroyed. Also tests colouring a form from a skin down to nested skinned
 * panels, while labels and separate windows are left alone.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QVBoxLayout>
#include <memory>

#include "common/xprocs/form_procs.h"
#include "platform/qt/panel.h"
#include "platform/qt/skin_controller.h"

// Lets gtest print a QPoint in failure messages instead of dumping its bytes.
inline void PrintTo(const QPoint& p, std::ostream* os) { *os << "QPoint(" << p.x() << ", " << p.y() << ")"; }

namespace tarnex {
namespace {

TEST(Centring, HalvesRoundTowardZero) {
  struct Case {
    QRect Around;
    QSize Size;
    QPoint Expected;
  } cases[] = {
      {QRect(100, 50, 400, 530), QSize(200, 100), QPoint(200, 265)},
      {QRect(100, 50, 401, 531), QSize(200, 100), QPoint(200, 265)},  // 100.5 and 215.5 drop the half
      {QRect(0, 0, 100, 100), QSize(105, 103), QPoint(-2, -1)},       // -2.5 and -1.5 toward zero
      {QRect(-300, -20, 50, 50), QSize(50, 50), QPoint(-300, -20)},
  };
  for (const Case& c : cases) EXPECT_EQ(CenteredPosition(c.Around, c.Size), c.Expected);
}

TEST(Centring, OnParentAndOnMainForm) {
  QWidget parent;
  parent.setGeometry(100, 100, 555, 438);
  QWidget form;
  form.setGeometry(0, 0, 331, 200);
  CenterFormToParent(form, parent);
  // (555 - 331) / 2 = 112 and (438 - 200) / 2 = 119, each added to the parent's corner.
  EXPECT_EQ(form.pos(), QPoint(100 + 112, 100 + 119));

  SetMainForm(nullptr);
  form.move(7, 8);
  CenterFormToMain(form);  // no main form: stays
  EXPECT_EQ(form.pos(), QPoint(7, 8));
  {
    QWidget main;
    main.setGeometry(10, 20, 400, 530);
    SetMainForm(&main);
    CenterFormToMain(form);
    // (400 - 331) / 2 = 34 after dropping the half, and (530 - 200) / 2 = 165.
    EXPECT_EQ(form.pos(), QPoint(10 + 34, 20 + 165));
  }
  EXPECT_EQ(MainForm(), nullptr);  // a destroyed main form is forgotten
}

TEST(SetFormColours, ColoursTheWindowAndItsSkinnedControls) {
  auto form = std::make_unique<QWidget>();
  form->resize(200, 200);
  auto* layout = new QVBoxLayout(form.get());
  auto* holder = new QWidget;
  // A panel one level below a plain widget, which shows that the recursion reaches grandchildren.
  auto* nested = new TPanel(holder);
  nested->setGeometry(0, 0, 50, 50);
  auto* panel = new TPanel;
  panel->SetColor(QColor(215, 228, 240));
  panel->SetFlatColor(Qt::black);
  auto* label = new QLabel("Password");
  layout->addWidget(holder);
  layout->addWidget(panel);
  layout->addWidget(label);
  auto* dialog = new QDialog(form.get());  // a window of its own
  // Lies inside a window of its own, so it must stay uncoloured.
  auto* dialogPanel = new TPanel(dialog);

  SetFormColours(*form);  // no skin active: nothing changes
  EXPECT_FALSE(panel->GetParentColor());
  EXPECT_EQ(panel->GetFlatColor(), QColor(Qt::black));

  TSkinController skin;
  skin.SetSkinName("Pumpkin");
  // The expected colours come from the same skin table the controller reads.
  const TSkinColours c = TSkinController::SkinColours("Pumpkin");
  SetFormColours(*form);
  EXPECT_EQ(form->palette().color(QPalette::Window), c.Content);
  // Both the direct panel and the nested one get the header as flat colour and the content as
  // border colour.
  for (TPanel* p : {panel, nested}) {
    EXPECT_TRUE(p->GetParentColor());
    EXPECT_EQ(p->GetFlatColor(), c.Header);
    EXPECT_EQ(p->GetBorderColor(), c.Content);
  }
  EXPECT_FALSE(dialogPanel->GetFlatColor().isValid());
  // Other controls keep the skin's own colours.
  EXPECT_FALSE(label->testAttribute(Qt::WA_SetPalette));
  EXPECT_EQ(label->palette().color(QPalette::WindowText), c.Text);

  // What a person sees: the panel's line in the header colour, its inside in
  // the window's colour.
  const QImage image = form->grab().toImage();
  const QPoint corner = panel->mapTo(form.get(), QPoint(0, 0));
  const QPoint inside = panel->mapTo(form.get(), panel->rect().center());
  EXPECT_EQ(image.pixelColor(corner), c.Header);
  EXPECT_EQ(image.pixelColor(inside), c.Content);
}

}  // namespace
}  // namespace tarnex
