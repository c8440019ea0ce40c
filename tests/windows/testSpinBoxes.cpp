// SPDX-License-Identifier: GPL-3.0-or-later
// Every number box of the program, in every dialog that has one: a typed
// value beyond a limit stands at that limit (it used to lose its last digit
// silently: 300 typed as a velocity left 30), and the box names its range
// in its tooltip.
#include "appFixtures.h"

#include "windows/fmEventProperties.h"
#include "windows/fmGotoPosition.h"
#include "windows/fmPatchDetails.h"
#include "windows/fmProgramProperties.h"
#include "windows/fmTrackProperties.h"

#include <QPushButton>
#include <QSpinBox>

using namespace AppTest;

namespace {

QString Shown(const QSpinBox *box, int value)
{
    return box->prefix() + QString::number(value, box->displayIntegerBase()) + box->suffix();
}

// Types text over the box's contents.
void Type(QSpinBox *box, const QString &text)
{
    box->selectAll();
    QTest::keyClicks(box, text);
}

// Checks every number box of dialog; returns how many there were.
int CheckBoxes(QDialog &dialog)
{
    dialog.show();
    const QList<QSpinBox *> boxes = dialog.findChildren<QSpinBox *>();
    for (QSpinBox *box : boxes) {
        const int minimum = box->minimum(), maximum = box->maximum();
        SCOPED_TRACE((dialog.objectName() + "." + box->objectName() + " " + QString::number(minimum) + ".." +
                      QString::number(maximum))
                         .toStdString());
        EXPECT_EQ(box->toolTip(), Shown(box, minimum) + " to " + Shown(box, maximum));
        // One more than the maximum: its last digit used to be refused.
        Type(box, QString::number(qint64(maximum) + 1, box->displayIntegerBase()));
        EXPECT_EQ(box->value(), maximum);
        EXPECT_EQ(box->text(), Shown(box, maximum));
        // Below a minimum other than 0 (a box from 0 takes no minus sign):
        // at the minimum once the typing is over.
        if (minimum != 0) {
            Type(box, QString::number(minimum > 0 ? 0 : qint64(minimum) - 1, box->displayIntegerBase()));
            box->interpretText();
            EXPECT_EQ(box->value(), minimum);
        }
    }
    dialog.hide();
    return int(boxes.size());
}

} // namespace

class SpinBoxesTest : public TMainFormTest
{
};

TEST_F(SpinBoxesTest, EveryNumberBoxClampsToItsRangeAndShowsIt)
{
    TMainForm &form = Start({SongFile("song.mid", Format1Song({{"Piano", 2}}))});
    QCoreApplication::processEvents();
    TGotoPositionForm gotoPosition(&form);
    EXPECT_EQ(CheckBoxes(gotoPosition), 3);
    gotoPosition.SetSong(&form.MidiData());
    EXPECT_EQ(CheckBoxes(gotoPosition), 3);
    TTrackPropertiesForm trackProperties(&form);
    EXPECT_GE(CheckBoxes(trackProperties), 3);
    TPatchDetailsForm patchDetails(&form);
    EXPECT_EQ(CheckBoxes(patchDetails), 2);
    TProgramProperties programProperties(form, &form);
    EXPECT_EQ(CheckBoxes(programProperties), 7); // drag note volume, autosave interval; the metronome's channel, notes, velocities
    TfmEditEvent editEvent(&form);
    EXPECT_GE(CheckBoxes(editEvent), 18);
}

TEST_F(SpinBoxesTest, AVelocityOf300StandsAt127)
{
    TMainForm &form = Start({SongFile("song.mid", Format1Song({{"Piano", 2}}))});
    QCoreApplication::processEvents();
    TfmEditEvent dialog(&form);
    ASSERT_TRUE(dialog.LoadEvent(&form.MidiData(), 1, 2)); // a note-on
    dialog.show();
    Type(dialog.edVelocity, QStringLiteral("300"));
    EXPECT_EQ(dialog.edVelocity->text(), "127");
    QTest::mouseClick(dialog.btnOK, Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(form.MidiData().GetTrack(1)->GetEvent(dialog.EventIndex())->Data.Data2, 127);
}
