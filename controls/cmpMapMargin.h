// SPDX-License-Identifier: GPL-3.0-or-later
// The left margin of the map windows: a raised bevel the height of the
// window with a sunken panel on top that reaches down to the map's ruler,
// edged on the right and at the bottom by dark lines. The tempo map puts its
// stretch buttons on the panel.
//
// User-interface thread only.
#pragma once

#include <QWidget>

#include <functional>
#include <vector>

class QFrame;

class TMapMargin : public QWidget
{
    Q_OBJECT

public:
    static constexpr int MarginWidth = 41;

    explicit TMapMargin(QWidget *parent = nullptr);

    QFrame *Panel() const { return FpnlLeftMargin; }

    // Lays the panel out down to rulerTop, the top of the map's ruler.
    void FollowRuler(int rulerTop);

    // The map's value scale written down the panel: levelOf gives the y of
    // a value (the map's own), min and max the values worth labelling,
    // steps the label distances to choose from (the first at least 24
    // pixels apart is taken), reserve the pixels at the panel's top and
    // bottom that buttons cover.
    void SetScale(std::function<int(int)> levelOf, int min, int max, std::vector<int> steps, int reserve);
    // The map's scale moved (scrolled or stretched): the labels follow.
    void RefreshScale();

private:
    QFrame *FBevel1;
    QFrame *FpnlLeftMargin;
    QFrame *FShape1, *FShape2;
    QWidget *FScale;
};
