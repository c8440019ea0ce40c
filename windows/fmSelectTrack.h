// SPDX-License-Identifier: GPL-3.0-or-later
// The Select Track dialog: picks a track number from a list of the song's
// tracks ("%d - name", optionally "0 - Control" and "%d - <Empty>" for the
// numbers the song does not have) or from a number typed into the box above
// the list. The main window runs it through SelectTrackDialog (Track,
// "&Select"); the note editor and the event list use the same call to switch
// the track they show.
//
// User-interface thread only.
#pragma once

#include <QDialog>
#include <QStringList>

#include <optional>

class QLineEdit;
class QListWidget;
class QPushButton;

class TSelectTrackForm : public QDialog
{
    Q_OBJECT

public:
    static constexpr int ClientWidth = 319;
    static constexpr int ClientHeight = 230;
    // The highest track number the list offers.
    static constexpr int MaxTrack = 255;

    explicit TSelectTrackForm(QWidget *parent = nullptr);

    // The list's items, in order; none selected.
    void SetItems(const QStringList &items);
    // Selects the item at index (none when index is outside the list).
    void SelectItem(int index);

    // The track number the box names: the value of the run of digits at the
    // start of its text ("12 - Piano" and "12" both give 12). Nothing when
    // the text does not begin with a digit or the number is too large for a
    // track number.
    std::optional<int> ChosenNumber() const;
    static std::optional<int> NumberOf(const QString &text);

    // The items SelectTrackDialog lists for trackNames (index i: the name of
    // track i, all of the song's tracks from 0): "0 - Control" first when
    // includeControl, then "%d - name" for every track from 1 to MaxTrack the
    // song has and, when includeEmpty, "%d - <Empty>" for those it has not.
    static QStringList TrackItems(const QStringList &trackNames, bool includeControl, bool includeEmpty);

    QLineEdit *edTrackName;
    QListWidget *lbTrackNames;
    QPushButton *BitBtn1;   // OK
    QPushButton *BitBtn2;   // Cancel
    QPushButton *BitBtn3;   // Help

protected:
    void showEvent(QShowEvent *event) override;

private:
    // The box takes the text of the selected item; unchanged when none is.
    void TakeSelectedText();
};
