// File, Properties in the main window: the program properties dialog run and
// applied, the instruments of the output devices loaded again from their
// files, and the help pages of the dialog's preferences.
#include "app/fmMainForm.h"

#include "app/fmHelp.h"
#include "app/fmProgramProperties.h"
#include "engine/cmpInstrument.h"
#include "engine/cmpMidiOutput.h"

#include <QFile>

void TMainForm::FilePropertiesClick()
{
    TProgramProperties dialog(*this, this);
    if (dialog.exec() == QDialog::Accepted)
        dialog.Apply();
}

void TMainForm::ReloadPortInstruments()
{
    for (int i = 0; i < int(FOutputPorts.size()); ++i) {
        TMidiOutputPortDetails &details = FOutputPorts[size_t(i)];
        if (details.Instrument) {
            // The output layer lets go of it before it is freed.
            SetPortInstrument(i, nullptr);
            details.Instrument.reset();
        }
        if (details.InstrumentFile.empty())
            continue;
        QFile file(QString::fromStdString(details.InstrumentFile));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        file.close();
        details.Instrument = std::make_unique<TInstrument>();
        try {
            details.Instrument->LoadFromFile(details.InstrumentFile);
            SetPortInstrument(i, details.Instrument.get());
        } catch (...) {
            // As at start-up: a damaged file gives the device no patch names
            // and no bank changes, without a message.
        }
    }
}

void TMainForm::ShowHelpContext(int context)
{
    QString topic = TProgramProperties::HelpTopic(context);
    if (topic.isEmpty())
        topic = QStringLiteral("Program Properties");
    EnsureHelpForm()->ShowTopic(topic);
}
