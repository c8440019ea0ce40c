// SPDX-License-Identifier: GPL-3.0-or-later
// A small program built on the single-instance guard, for the tests that
// start it twice: the first start prints "serving" and then one line per
// later start ("received <count>" and the texts, tab-separated); a later
// start hands over its command line and ends with status 0, or 3 when the
// running instance did not accept it. A later start whose first argument
// is "--quit" makes the running one end. A start that runs without the
// guard (no private folder, or a socket of another user) prints
// "unguarded" and stays until it is ended.
#include "util/cmpRunOnce.h"

#include <QApplication>
#include <QWidget>

#include <iostream>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    TRunOnce guard;
    if (!guard.Start()) {
        if (guard.HandOver(TRunOnce::AbsoluteArguments(QCoreApplication::arguments())))
            return 0;
        if (guard.PeerTrusted())
            return 3;
    }
    if (!guard.IsFirstInstance()) {
        std::cout << "unguarded" << std::endl;
        return QApplication::exec();
    }

    QWidget window;
    window.show();
    guard.SetOwnerWindow(&window);
    guard.SetOnOtherInstance([&](TRunOnce *, uint32_t count, const QStringList &params) {
        std::cout << "received " << count;
        for (const QString &param : params)
            std::cout << '\t' << param.toStdString();
        std::cout << std::endl;
        if (params.size() > 1 && params[1] == QStringLiteral("--quit"))
            QCoreApplication::quit();
    });
    std::cout << "serving" << std::endl;
    return QApplication::exec();
}
