#pragma once
// The command line of brindlekeep-cli: what a user may type, and the help and usage texts that
// describe it. Parsing is pure (no I/O), so that a wrong command line is refused before anything
// is started: no store, no worker, no prompt.
#include <QString>
#include <QStringList>

#include <optional>

namespace cli {

enum class Command { List, Show, Versions, Add, Edit, Delete, Passwd, Generate, Export, EraseLocal };

enum class Field { Label, Tags, Content, Time };

struct Invocation {
    Command command = Command::List;
    // --user; nothing means the stored default user.
    std::optional<QString> user;
    // --local: the local copy, read-only.
    bool local = false;

    QStringList terms;              // list
    qint64 id = -1;                 // show, versions, edit, delete
    std::optional<qsizetype> index; // show --version
    std::optional<Field> field;     // show --field
    std::optional<QString> label;   // add (required), edit
    std::optional<QString> tags;    // add, edit
    bool contentFromStdin = false;  // add (unless --generate), edit --content-stdin
    bool generate = false;          // add, edit --generate
};

// What the command line asks for: a command to run, a help text to print (exit 0), or a usage
// error (exit 2) with its message and the usage line of the command it concerns.
struct ParseResult {
    enum class Kind { Run, Help, UsageError };
    Kind kind = Kind::UsageError;
    Invocation invocation;
    QString text;  // the help text, or the error message
    QString usage; // the usage line, for an error
};

// `arguments` excludes the program name.
ParseResult parseArguments(const QStringList& arguments);

// Commands that change the vault: they need it from the server, never from the local copy.
bool changesVault(Command command);
// Commands that open a vault (and so read a passphrase).
bool opensVault(Command command);
QString commandName(Command command);

QString programUsage();
// The usage line of one command.
QString usageOf(Command command);

} // namespace cli
