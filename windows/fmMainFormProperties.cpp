// SPDX-License-Identifier: GPL-3.0-or-later
// File, Properties in the main window: the program properties dialog run and
// applied, and the help pages of the dialog's preferences.
#include "windows/fmMainForm.h"

#include "windows/fmHelp.h"
#include "windows/fmProgramProperties.h"

void TMainForm::FilePropertiesClick()
{
    TProgramProperties dialog(*this, this);
    if (dialog.exec() == QDialog::Accepted)
        dialog.Apply();
}

void TMainForm::ShowHelpContext(int context)
{
    QString topic = TProgramProperties::HelpTopic(context);
    if (topic.isEmpty())
        topic = QStringLiteral("Program Properties");
    EnsureHelpForm()->ShowTopic(topic);
}
