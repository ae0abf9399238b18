#pragma once
// The commands of brindlekeep-cli. Each one opens the vault and changes it through the same
// operations as the app (open, addEntry, addNewVersion, setDeleted, saveDatabase,
// changePassphrase), so its console lines, failure texts and files are the app's own.
#include "cli/arguments.h"
#include "core/error.h"

#include <QByteArray>
#include <QCoroTask>

namespace cli {

// A wrong command line that only shows once the store is open (no user name given and none
// stored). Leads to exit status 2 with the command's usage line.
class UsageFailure : public PlainFailure {
public:
    explicit UsageFailure(QString text)
        : PlainFailure(std::move(text)) {}
};

// Runs the command and completes with what goes to standard output. Fails with the failure whose
// text goes to standard error.
QCoro::Task<QByteArray> runCommand(Invocation invocation);

// "Jan 5, 2027 09:03:07" for a version made at 09:03:07 on 5 January 2027, whatever the locale:
// the form the entry view shows. A text that is not a time text is shown as it is.
QString displayTime(const QString& timeText);

} // namespace cli
