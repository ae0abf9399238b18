/*
 * Turns the command line of brindlekeep-cli into a ParseResult: help text, a usage error with its
 * message and usage line, or an Invocation to run. The same table of ten commands serves name
 * lookup, the per-command usage line and both help texts. parseArguments runs in four passes:
 * global options up to the first word that is not one, which must be a command name; a scan of the
 * remaining arguments for --help or -h; collection of the command's options and positionals; and a
 * per-command check of the positionals and required flags. changesVault and opensVault sort
 * commands for the caller.
 */
#include "cli/arguments.h"

#include <array>

namespace cli {

namespace {

const QString PROGRAM = QStringLiteral("brindlekeep-cli");
const QString GLOBAL_SYNOPSIS = QStringLiteral("brindlekeep-cli [--user NAME] [--local]");

// One row of COMMANDS. arguments is an empty string for commands that take none, and the code
// tests this with *info.arguments so that no stray space follows the name.
struct CommandInfo {
    Command command;
    const char* name;
    const char* arguments;
    const char* help;
};

// clang-format off
const std::array<CommandInfo, 10> COMMANDS{{
    {Command::List, "list", "[TERM...]",
     "Lists the entries whose newest version matches every given term anywhere in its label, tags\n"
     "or content (case-insensitive), best match first; without terms, every entry. One line per\n"
     "entry: the id, a tab and the label."},
    {Command::Show, "show", "ID [--version N] [--field label|tags|content|time]",
     "Shows the newest version of entry ID, or version N (0 is the newest; see versions).\n"
     "With --field, prints only that field's text as stored, followed by one line break (time is\n"
     "the stored time text)."},
    {Command::Versions, "versions", "ID",
     "Lists the versions of entry ID, newest first: the version number, a tab, the time it was\n"
     "made, a tab and its label."},
    {Command::Add, "add", "--label L [--tags T] [--generate]",
     "Adds an entry and prints its id. The content is the rest of standard input after the\n"
     "passphrase, without its final line break; with --generate it is a generated passphrase."},
    {Command::Edit, "edit", "ID [--label L] [--tags T] [--content-stdin | --generate]",
     "Adds a new version of entry ID. Whatever is not given keeps the text of the newest version.\n"
     "--content-stdin takes the content from standard input as add does; --generate puts a\n"
     "generated passphrase in it."},
    {Command::Delete, "delete", "ID",
     "Marks entry ID deleted and saves. It drops out of the list at once and is removed for good by\n"
     "the first save more than 30 days later."},
    {Command::Passwd, "passwd", "",
     "Changes the vault's passphrase. Reads the old passphrase, the new one and its confirmation,\n"
     "each the way the passphrase is read (on standard input: three lines)."},
    {Command::Generate, "generate", "",
     "Prints a generated passphrase. Needs no vault."},
    {Command::Export, "export", "--yes-i-know",
     "Prints the decrypted database document as JSON on standard output: every secret in the\n"
     "clear. --yes-i-know says that you mean it."},
    {Command::EraseLocal, "erase-local", "--yes",
     "Erases all local data of this installation: the default user, every local copy and the key\n"
     "cache. The copies on the server are not touched. --yes says that you mean it."},
}};
// clang-format on

const CommandInfo& infoOf(Command command) {
    // Linear search of the ten rows. A command missing from the table falls back to the first row,
    // list.
    for (const CommandInfo& info : COMMANDS)
        if (info.command == command)
            return info;
    return COMMANDS.front();
}

// For example, show gives "Usage: brindlekeep-cli [--user NAME] [--local] show ID [--version N]
// [--field label|tags|content|time]".
QString commandUsage(const CommandInfo& info) {
    QString line = QStringLiteral("Usage: ") + GLOBAL_SYNOPSIS + QLatin1Char(' ') + QLatin1String(info.name);
    if (*info.arguments)
        line += QLatin1Char(' ') + QLatin1String(info.arguments);
    return line;
}

QString commandHelp(const CommandInfo& info) {
    return commandUsage(info) + QStringLiteral("\n\n") + QLatin1String(info.help) + QLatin1Char('\n');
}

// Lists each command's synopsis in table order, without its long help; that help appears only in
// commandHelp, after the command name.
QString programHelp() {
    QString text = programUsage() + QStringLiteral("\n\nThe Brindlekeep vault from a terminal.\n\nCommands:\n");
    for (const CommandInfo& info : COMMANDS) {
        QString synopsis = QLatin1String(info.name);
        if (*info.arguments)
            synopsis += QLatin1Char(' ') + QLatin1String(info.arguments);
        text += QStringLiteral("  ") + synopsis + QLatin1Char('\n');
    }
    text +=
        QStringLiteral("\nOptions:\n"
                       "  --user NAME   the vault's user name; by default the last user name used\n"
                       "  --local       open the local copy, read-only, instead of the vault on the server\n"
                       "  -h, --help    this text; after a command, that command's help\n"
                       "\n"
                       "The passphrase is read from the terminal without echo. When standard input is not a\n"
                       "terminal, its first line is the passphrase (and for add and edit --content-stdin, the rest\n"
                       "is the content). It is never taken from an argument or the environment.\n"
                       "\n"
                       "Results go to standard output; progress and failures to standard error. Exit status: 0 on\n"
                       "success, 1 on failure, 2 on wrong usage.\n");
    return text;
}

// Fills only kind, text and usage; the invocation keeps its default.
ParseResult usageError(const QString& message, const QString& usage) {
    ParseResult result;
    result.kind = ParseResult::Kind::UsageError;
    result.text = message;
    result.usage = usage;
    return result;
}

// Only the exact words "--help" and "-h" count, so "--help=x" does not.
bool isHelp(const QString& argument) {
    return argument == QLatin1String("--help") || argument == QLatin1String("-h");
}

// Splits "--name=value" into its parts; a plain "--name" has no inline value.
struct Option {
    QString name;
    std::optional<QString> inlineValue;
};

// Splits only "--" options whose '=' comes after the name: "--user=bob" gives "--user" and "bob",
// and "--label=" gives an empty inline value. "--=x" (equals at index 2) and "-u=x" stay whole.
Option splitOption(const QString& argument) {
    const qsizetype equals = argument.indexOf(QLatin1Char('='));
    if (argument.startsWith(QLatin1String("--")) && equals > 2)
        return {argument.left(equals), argument.mid(equals + 1)};
    return {argument, std::nullopt};
}

// Accepts ASCII digits only, so "-1", "+3" and " 4" are rejected. toLongLong still catches values
// beyond qint64, such as a 20-digit number, which also yield nullopt.
std::optional<qint64> parseNumber(const QString& text) {
    if (text.isEmpty())
        return std::nullopt;
    for (QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

// Exact, case-sensitive names only; "Label" is rejected.
std::optional<Field> parseField(const QString& text) {
    if (text == QLatin1String("label"))
        return Field::Label;
    if (text == QLatin1String("tags"))
        return Field::Tags;
    if (text == QLatin1String("content"))
        return Field::Content;
    if (text == QLatin1String("time"))
        return Field::Time;
    return std::nullopt;
}

} // namespace

// This is the top-level line, ending in COMMAND [ARGS] instead of one command's synopsis.
QString programUsage() {
    return QStringLiteral("Usage: ") + GLOBAL_SYNOPSIS + QStringLiteral(" COMMAND [ARGS]");
}

QString usageOf(Command command) {
    return commandUsage(infoOf(command));
}

QString commandName(Command command) {
    return QLatin1String(infoOf(command).name);
}

// Only add, edit, delete and passwd return true; every other command, export included, counts as
// not changing the vault.
bool changesVault(Command command) {
    switch (command) {
    case Command::Add:
    case Command::Edit:
    case Command::Delete:
    case Command::Passwd:
        return true;
    default:
        return false;
    }
}

// generate and erase-local are the only commands that need no opened vault.
bool opensVault(Command command) {
    return command != Command::Generate && command != Command::EraseLocal;
}

ParseResult parseArguments(const QStringList& arguments) {
    Invocation invocation;
    const QString programUsageLine = programUsage();

    // Global options may stand before the command and among its arguments.
    auto takeGlobal = [&](const QStringList& args, qsizetype& i, std::optional<ParseResult>& error) -> bool {
        // Returns true when it consumed a global option, even if it also set error; false leaves
        // the word to the caller. "--local=x" is not taken, so it ends up as an unknown option.
        // --user takes its inline value or else the next argument, whatever that is. A blank or
        // whitespace-only name is a usage error, and a repeated --user keeps the last one.
        const Option option = splitOption(args[i]);
        if (option.name == QLatin1String("--local") && !option.inlineValue) {
            invocation.local = true;
            return true;
        }
        if (option.name == QLatin1String("--user")) {
            if (option.inlineValue) {
                invocation.user = *option.inlineValue;
            } else if (i + 1 < args.size()) {
                invocation.user = args[++i];
            } else {
                error = usageError(QStringLiteral("--user needs a user name"), programUsageLine);
                return true;
            }
            if (invocation.user->trimmed().isEmpty())
                error = usageError(QStringLiteral("--user needs a user name"), programUsageLine);
            return true;
        }
        return false;
    };

    // i outlives the loop so that it points at the command word afterwards.
    qsizetype i = 0;
    std::optional<ParseResult> error;
    for (; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // Help before the command wins at once, even if later arguments are wrong.
        if (isHelp(argument)) {
            ParseResult help;
            help.kind = ParseResult::Kind::Help;
            help.text = programHelp();
            return help;
        }
        if (takeGlobal(arguments, i, error)) {
            if (error)
                return *error;
            continue;
        }
        // Any other word starting with '-' before the command, a lone "-" included, is rejected
        // here.
        if (argument.startsWith(QLatin1Char('-')))
            return usageError(QStringLiteral("unknown option \"%1\"").arg(argument), programUsageLine);
        break;
    }
    // Reached when the arguments held only global options, or nothing at all.
    if (i == arguments.size())
        return usageError(QStringLiteral("no command given"), programUsageLine);

    const CommandInfo* info = nullptr;
    // Exact, case-sensitive match against the table names.
    for (const CommandInfo& candidate : COMMANDS)
        if (arguments[i] == QLatin1String(candidate.name))
            info = &candidate;
    if (!info)
        return usageError(QStringLiteral("unknown command \"%1\"").arg(arguments[i]), programUsageLine);
    invocation.command = info->command;
    const QString usage = commandUsage(*info);

    // Help anywhere among the command's arguments wins over every other complaint.
    for (qsizetype j = i + 1; j < arguments.size() && arguments[j] != QLatin1String("--"); ++j) {
        if (isHelp(arguments[j])) {
            ParseResult help;
            help.kind = ParseResult::Kind::Help;
            help.text = commandHelp(*info);
            return help;
        }
    }

    QStringList positionals;
    bool yes = false;
    bool yesIKnow = false;
    bool optionsEnded = false;
    // The pre-increment skips the command word. This pass then resumes from there, not from where
    // the help scan stopped.
    for (++i; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // Only words starting with "--" are options here. "-5" or "-x" become positionals, and so
        // does every word after "--".
        if (optionsEnded || !argument.startsWith(QLatin1String("--"))) {
            positionals << argument;
            continue;
        }
        if (argument == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        // Global options are allowed among the command's arguments too. An error found here
        // carries this command's usage instead of the program's.
        if (takeGlobal(arguments, i, error)) {
            if (error) {
                error->usage = usage;
                return *error;
            }
            continue;
        }
        const Option option = splitOption(argument);
        const Command command = info->command;
        // Consumes the next argument even when it looks like an option, so "--label --tags" sets
        // the label to "--tags".
        auto value = [&]() -> std::optional<QString> {
            if (option.inlineValue)
                return option.inlineValue;
            if (i + 1 < arguments.size())
                return arguments[++i];
            return std::nullopt;
        };
        auto allowed = [&](std::initializer_list<Command> commands) {
            for (Command c : commands)
                if (c == command)
                    return true;
            return false;
        };
        // Flags refuse an inline value: "--yes=1" is not accepted and is reported as an unknown
        // option.
        auto flag = [&](bool& target) -> bool {
            if (option.inlineValue)
                return false;
            target = true;
            return true;
        };

        bool accepted = false;
        // Each option is allowed only for the commands listed with it; an option that belongs to
        // another command gets the same "unknown option" error. A repeated option overwrites the
        // earlier value.
        if (option.name == QLatin1String("--version") && allowed({Command::Show})) {
            const auto text = value();
            const auto number = text ? parseNumber(*text) : std::nullopt;
            if (!number)
                return usageError(QStringLiteral("--version needs a version number (0 is the newest)"), usage);
            // parseNumber has already rejected signs, so the index is never negative.
            invocation.index = static_cast<qsizetype>(*number);
            accepted = true;
        } else if (option.name == QLatin1String("--field") && allowed({Command::Show})) {
            const auto text = value();
            invocation.field = text ? parseField(*text) : std::nullopt;
            if (!invocation.field)
                return usageError(QStringLiteral("--field needs one of label, tags, content, time"), usage);
            accepted = true;
        } else if (option.name == QLatin1String("--label") && allowed({Command::Add, Command::Edit})) {
            invocation.label = value();
            if (!invocation.label)
                return usageError(QStringLiteral("--label needs a text"), usage);
            accepted = true;
        } else if (option.name == QLatin1String("--tags") && allowed({Command::Add, Command::Edit})) {
            invocation.tags = value();
            if (!invocation.tags)
                return usageError(QStringLiteral("--tags needs a text"), usage);
            accepted = true;
        } else if (option.name == QLatin1String("--generate") && allowed({Command::Add, Command::Edit})) {
            accepted = flag(invocation.generate);
        } else if (option.name == QLatin1String("--content-stdin") && allowed({Command::Edit})) {
            accepted = flag(invocation.contentFromStdin);
        } else if (option.name == QLatin1String("--yes-i-know") && allowed({Command::Export})) {
            accepted = flag(yesIKnow);
        } else if (option.name == QLatin1String("--yes") && allowed({Command::EraseLocal})) {
            accepted = flag(yes);
        }
        if (!accepted)
            return usageError(
                QStringLiteral("unknown option \"%1\" for %2").arg(option.name, QLatin1String(info->name)), usage);
    }

    // Needs exactly one positional, and it must be a whole number. For example, "show 3 4" fails
    // with "not 2 arguments".
    auto takeId = [&]() -> std::optional<ParseResult> {
        if (positionals.size() != 1)
            return usageError(positionals.isEmpty()
                                  ? QStringLiteral("an entry ID is needed")
                                  : QStringLiteral("one entry ID is needed, not %1 arguments").arg(positionals.size()),
                              usage);
        const auto number = parseNumber(positionals.front());
        if (!number)
            return usageError(QStringLiteral("\"%1\" is not an entry ID (a whole number)").arg(positionals.front()),
                              usage);
        invocation.id = *number;
        return std::nullopt;
    };
    auto noPositionals = [&]() -> std::optional<ParseResult> {
        if (!positionals.isEmpty())
            return usageError(QStringLiteral("unexpected argument \"%1\"").arg(positionals.front()), usage);
        return std::nullopt;
    };

    std::optional<ParseResult> problem;
    switch (invocation.command) {
    case Command::List:
        // Any number of terms, none included, is valid for list.
        invocation.terms = positionals;
        break;
    case Command::Show:
    case Command::Versions:
    case Command::Delete:
        problem = takeId();
        break;
    case Command::Add:
        problem = noPositionals();
        if (!problem && !invocation.label)
            problem = usageError(QStringLiteral("add needs --label"), usage);
        // add always reads its content from standard input unless --generate is given;
        // --content-stdin itself is accepted only by edit.
        invocation.contentFromStdin = !invocation.generate;
        break;
    case Command::Edit:
        // edit may give none of --label, --tags or a content source. It only rejects asking for
        // both content sources at once.
        problem = takeId();
        if (!problem && invocation.generate && invocation.contentFromStdin)
            problem = usageError(QStringLiteral("--content-stdin and --generate exclude each other"), usage);
        break;
    case Command::Passwd:
    case Command::Generate:
        problem = noPositionals();
        break;
    case Command::Export:
        problem = noPositionals();
        if (!problem && !yesIKnow)
            problem = usageError(
                QStringLiteral("export prints every secret of the vault in the clear; add --yes-i-know to go on"),
                usage);
        break;
    case Command::EraseLocal:
        problem = noPositionals();
        if (!problem && !yes)
            problem = usageError(QStringLiteral("erase-local erases all local data; add --yes to go on"), usage);
        break;
    }
    if (problem)
        return *problem;

    ParseResult result;
    result.kind = ParseResult::Kind::Run;
    result.invocation = std::move(invocation);
    return result;
}

} // namespace cli
