// The error box and the firmware file dialog, run through the surface on the
// window's thread.
#include "gui/dialogs.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QListView>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "gui/main_form.h"
#include "gui/qt_control_surface.h"
#include "gui_test_support.h"

namespace brevant {
namespace {

// The callback has to be in place before ShowError is called, because it is what clicks Ok and
// closes the box. It copies the properties out first, and the checks run on those copies once the
// call has returned.
TEST(ErrorBoxTest, TitledErrorWithOkOnlyOwnedByTheWindowShowingPlainText) {
  MainForm form;
  QtControlSurface surface(form);
  QString title, text;
  QWidget* owner = nullptr;
  QList<QAbstractButton*> buttons;
  // Format and icon start at values other than the expected ones, so that they can match only if
  // the callback has read them from the box.
  Qt::TextFormat format = Qt::AutoText;
  QMessageBox::Icon icon = QMessageBox::Information;
  test::WhenShown<QMessageBox> watcher([&](QMessageBox* box) {
    title = box->windowTitle();
    text = box->text();
    owner = box->parentWidget();
    buttons = box->buttons();
    format = box->textFormat();
    icon = box->icon();
    box->button(QMessageBox::Ok)->click();
  });
  // The angle brackets look like a tag, which rich text could swallow; as plain text the device
  // name stays readable.
  surface.ShowError("Failed to open /dev/<ttyS9>");
  ASSERT_EQ(watcher.Count(), 1);
  EXPECT_EQ(title, QStringLiteral("Error"));
  EXPECT_EQ(text, QStringLiteral("Failed to open /dev/<ttyS9>"));
  EXPECT_EQ(format, Qt::PlainText);
  EXPECT_EQ(owner, &form);
  ASSERT_EQ(buttons.size(), 1);
  EXPECT_EQ(icon, QMessageBox::NoIcon);
}

// Each test gets its own folder, window and surface. The surface is declared after the form it
// refers to, so it is destroyed first.
class FirmwareDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    // One file matches the Bin filter, one the Hex filter, and one has no dot, so it can appear
    // only under "All Files (*.*)".
    for (const char* name : {"app.bin", "app.hex", "firmware"}) {
      QFile f(dir.filePath(QString::fromLatin1(name)));
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write("x");
    }
  }

  // Whether the dialog's file list holds `name` (loading the folder first).
  static bool Listed(QFileDialog* dialog, const QString& path) {
    // The lookup goes through the dialog's own model, so a file that the name filter hides gives
    // an invalid index although it is on the disk. Without such a model the answer is false.
    auto* model = dialog->findChild<QFileSystemModel*>();
    if (model == nullptr) return false;
    return model->index(path).isValid();
  }

  QTemporaryDir dir;
  MainForm form;
  QtControlSurface surface{form};
};

TEST_F(FirmwareDialogTest, OffersTheThreeFiltersAndTheDefaultName) {
  QStringList filters;
  QString selectedFilter, suffix, folder;
  QStringList preselected;
  QFileDialog::FileMode mode = QFileDialog::AnyFile;
  QWidget* owner = nullptr;
  // Each flag starts at the opposite of what is expected at the end, so a callback that never ran
  // cannot pass.
  bool binListed = false, hexListed = true, bareListed = true;
  bool allShowsHex = false, allShowsBare = false;
  test::WhenShown<QFileDialog> watcher([&](QFileDialog* dialog) {
    filters = dialog->nameFilters();
    selectedFilter = dialog->selectedNameFilter();
    suffix = dialog->defaultSuffix();
    folder = dialog->directory().absolutePath();
    preselected = dialog->selectedFiles();
    mode = dialog->fileMode();
    owner = dialog->parentWidget();

    auto* model = dialog->findChild<QFileSystemModel*>();
    // The wait is entered only while app.bin is still missing. If the folder were already loaded,
    // the signal would not be due again and the spy would sit out its 10 seconds.
    if (model != nullptr && !Listed(dialog, dir.filePath("app.bin"))) {
      QSignalSpy loaded(model, &QFileSystemModel::directoryLoaded);
      loaded.wait(10000);
    }
    // The model lists the folder first and applies the name filter on a
    // later turn of the event loop: give it that turn (a busy machine may
    // need many) before looking.
    const auto filtered = [&] {
      return !Listed(dialog, dir.filePath("app.hex")) && !Listed(dialog, dir.filePath("firmware"));
    };
    // The timer starts inside the body, so events are processed at least once. After that the loop
    // ends as soon as both other files are hidden, or after 5 seconds, when the checks at the end
    // report what was still listed.
    for (QElapsedTimer t; !t.isValid() || (!filtered() && t.elapsed() < 5000);) {
      if (!t.isValid()) t.start();
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    binListed = Listed(dialog, dir.filePath("app.bin"));
    hexListed = Listed(dialog, dir.filePath("app.hex"));
    bareListed = Listed(dialog, dir.filePath("firmware"));

    // The operator picks "All Files (*.*)" in the type list.
    auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    if (types != nullptr) {
      types->setFocus();
      // End moves to the last entry of the type list, which is "All Files (*.*)".
      QTest::keyClick(types, Qt::Key_End);
    }
    test::Settle();  // the file list refilters on its next turn
    allShowsHex = Listed(dialog, dir.filePath("app.hex"));
    allShowsBare = Listed(dialog, dir.filePath("firmware"));

    // The operator clicks the file without a dot in its name, then Open.
    auto* view = dialog->findChild<QListView*>(QStringLiteral("listView"));
    if (model != nullptr && view != nullptr) {
      const QModelIndex bare = model->index(dir.filePath("firmware"));
      // Item views take mouse events on their viewport, and visualRect gives its rectangle in the
      // same coordinates. The click must follow the change of filter, as a hidden file has no
      // valid index to aim at.
      QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(bare).center());
    }
    if (allShowsBare) {
      // QFileDialog makes accept protected, but it is public in QDialog. The call is virtual, so
      // the file dialog's own version still runs. Either branch closes the dialog, without which
      // ChooseFirmwareFile would not return.
      static_cast<QDialog*>(dialog)->accept();
    } else {
      dialog->reject();  // nothing to click
    }
  });

  const std::optional<std::string> chosen =
      surface.ChooseFirmwareFile((dir.path() + "/").toStdString());
  ASSERT_EQ(watcher.Count(), 1);
  EXPECT_EQ(filters,
            (QStringList{"Bin Files (*.bin)", "Intel Hex Files (*.hex)", "All Files (*.*)"}));
  EXPECT_EQ(selectedFilter, QStringLiteral("Bin Files (*.bin)"));
  EXPECT_EQ(suffix, QStringLiteral("bin"));
  // Comparing as QDir ignores the trailing slash that was added to the folder passed in.
  EXPECT_EQ(QDir(folder), QDir(dir.path()));
  ASSERT_EQ(preselected.size(), 1);
  // The default name is offered although the folder holds no such file.
  EXPECT_EQ(QFileInfo(preselected.front()).fileName(), QStringLiteral("QXFWAP.bin"));
  EXPECT_EQ(mode, QFileDialog::ExistingFile);
  EXPECT_EQ(owner, &form);
  EXPECT_TRUE(binListed);
  EXPECT_FALSE(hexListed);
  EXPECT_FALSE(bareListed);
  EXPECT_TRUE(allShowsHex);
  EXPECT_TRUE(allShowsBare);
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(QFileInfo(QString::fromStdString(*chosen)), QFileInfo(dir.filePath("firmware")));
}

TEST_F(FirmwareDialogTest, CancelChoosesNothing) {
  test::WhenShown<QFileDialog> watcher([](QFileDialog* dialog) { dialog->reject(); });
  // The count that follows shows that a dialog did open, so the empty result comes from the
  // cancel.
  EXPECT_EQ(surface.ChooseFirmwareFile(dir.path().toStdString()), std::nullopt);
  EXPECT_EQ(watcher.Count(), 1);
}

}  // namespace
}  // namespace brevant
