#pragma once
// Where passphrases and entry content come from. On a terminal, a passphrase is typed without
// echo; otherwise standard input is read line by line: its first line is the passphrase (passwd
// reads three), and the rest is the content. Passphrases never come from an argument or the
// environment, so they never show in a process listing or a shell history.
//
// Every byte read passes through wiped buffers; the texts handed out are the caller's to wipe.
#include <QString>

namespace cli {

class SecretInput {
public:
    SecretInput();
    ~SecretInput();
    SecretInput(const SecretInput&) = delete;
    SecretInput& operator=(const SecretInput&) = delete;

    // Standard input is a terminal: passphrases are prompted for and typed without echo.
    bool interactive() const { return m_interactive; }

    // One passphrase: typed after `prompt` on the terminal, or the next line of standard input
    // (without its line break). Throws Exception when standard input ends first, or when the
    // text is not UTF-8.
    QString readPassphrase(const QString& prompt, const QString& what);

    // The rest of standard input without its final line break (on a terminal, up to Ctrl-D).
    // Throws Exception when the text is not UTF-8.
    QString readContent();

private:
    bool m_interactive = false;
};

} // namespace cli
