/*
 * Builds the about window and the licences window it opens. packageInfo reads the version and
 * build number fixed at compile time, and versionLine joins them for the constructor, which places
 * the logo, the name and that line above a row of buttons. The licences button calls showLicenses,
 * which fills a rich-text browser from licensesText, itself generated from the kComponents table.
 * run opens an about dialog, waits for its finished signal and then schedules its deletion.
 */
#include "app/login/about_dialog.h"

#include "app/commons/await_signal.h"
#include "app/commons/icons.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace {

// One row of the licences list: a display name, what the program uses the component for, the
// licence's name and a short notice, all static C strings that licensesText reads as UTF-8.
struct Component {
    const char* name;
    const char* use;
    const char* license;
    const char* notice;
};

// What the program links or embeds. Each notice names the holders and the licence under which
// the component is used; the full licence texts ship with the components' own packages.
constexpr Component kComponents[] = {
    {"Qt 6", "user interface, networking, threads", "GNU Lesser General Public License v3.0 (LGPL-3.0)",
     "Copyright (C) The Qt Company Ltd. and other contributors. Used as shared libraries under the terms "
     "of the LGPL version 3; you may replace them with your own build of Qt."},
    {"QCoro", "C++20 coroutines for Qt", "MIT License",
     "Copyright (c) Daniel Vr&aacute;til and contributors. Permission is granted, free of charge, to deal in "
     "the Software without restriction, provided the copyright notice and this permission notice are "
     "included. The software is provided \"as is\", without warranty of any kind."},
    {"libsodium", "key derivation, random numbers, memory wiping", "ISC License",
     "Copyright (c) Frank Denis. Permission to use, copy, modify, and/or distribute this software for any "
     "purpose with or without fee is hereby granted, provided that the copyright notice and this permission "
     "notice appear in all copies. The software is provided \"as is\"."},
    {"Crypto++", "Keccak-256, AES-256-CBC", "Boost Software License 1.0",
     "Copyright (c) Wei Dai and the Crypto++ project contributors. The library as a compilation is "
     "licensed under the Boost Software License 1.0; most individual files are in the public domain."},
    {"Jansson", "JSON documents", "MIT License",
     "Copyright (c) Petri Lehtinen and contributors. Permission is granted, free of charge, to deal in the "
     "Software without restriction, provided the copyright notice and this permission notice are included. "
     "The software is provided \"as is\", without warranty of any kind."},
    {"bzip2", "compression of the database", "bzip2 License (BSD-style)",
     "Copyright (C) Julian R Seward. Redistribution and use in source and binary forms, with or without "
     "modification, are permitted provided that the conditions of the bzip2 licence are met. The software "
     "is provided \"as is\", without any express or implied warranty."},
    {"zlib", "gzip decompression", "zlib License",
     "Copyright (C) Jean-loup Gailly and Mark Adler. This software is provided 'as-is', without any express "
     "or implied warranty. Permission is granted to anyone to use it for any purpose, including commercial "
     "applications, and to alter and redistribute it freely, subject to the zlib licence's restrictions."},
    {"Source Code Pro", "the typeface of entry contents", "SIL Open Font License 1.1",
     "Copyright 2010-2020 Adobe, with Reserved Font Name 'Source'. The font software may be used, studied, "
     "modified and redistributed, bundled with any software, under the terms of the SIL Open Font License "
     "version 1.1; it may not be sold by itself."},
};

} // namespace

// Both values come from compile-time macros. Only an empty version yields nothing, and then the
// login screen's About entry opens no window; an empty build number still counts as known.
std::optional<AboutDialog::PackageInfo> AboutDialog::packageInfo() {
    const QString version = QStringLiteral(BRINDLEKEEP_VERSION);
    const QString build = QStringLiteral(BRINDLEKEEP_BUILD_NUMBER);
    if (version.isEmpty())
        return std::nullopt;
    return PackageInfo{version, build};
}

// Puts the build in parentheses after the version: version 1.2 and build 345 give "1.2 (345)", and
// an empty build gives "1.2 ()".
QString AboutDialog::versionLine(const PackageInfo& info) {
    return info.version + QStringLiteral(" (") + info.buildNumber + QStringLiteral(")");
}

// Builds one HTML string: an intro paragraph, then one block per component in table order, with
// its name as a heading, its use in italics, its licence in bold and its notice as a paragraph.
QString AboutDialog::licensesText() {
    QString html = QStringLiteral("<p>Brindlekeep is built with these components:</p>");
    for (const auto& c : kComponents) {
        // The four-argument arg fills %1 to %4 in a single pass, so a percent sign inside a field
        // is not substituted again; the fields go into the HTML as they are, so an entity written
        // in a notice shows as its character.
        html += QStringLiteral("<h3>%1</h3><p><i>%2</i><br><b>%3</b></p><p>%4</p>")
                    .arg(QString::fromUtf8(c.name), QString::fromUtf8(c.use), QString::fromUtf8(c.license),
                         QString::fromUtf8(c.notice));
    }
    return html;
}

AboutDialog::AboutDialog(const PackageInfo& info, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("aboutDialog"));
    setWindowTitle(QStringLiteral("About Brindlekeep"));
    setMinimumWidth(380);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 16);
    layout->setSpacing(20);

    auto* top = new QHBoxLayout();
    top->setSpacing(16);
    auto* logo = new QLabel(this);
    // The pixmap is requested at the widget's device pixel ratio so the 56-pixel logo stays sharp
    // on high-density screens.
    logo->setPixmap(icon(QStringLiteral("brindlekeep")).pixmap(QSize(56, 56), devicePixelRatioF()));
    top->addWidget(logo, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout();
    auto* name = new QLabel(QStringLiteral("Brindlekeep"), this);
    name->setObjectName(QStringLiteral("applicationName"));
    QFont nameFont = name->font();
    nameFont.setPointSizeF(nameFont.pointSizeF() * 1.5);
    nameFont.setWeight(QFont::DemiBold);
    name->setFont(nameFont);
    auto* version = new QLabel(versionLine(info), this);
    version->setObjectName(QStringLiteral("versionLine"));
    // Selectable with the mouse so the version and build can be copied.
    version->setTextInteractionFlags(Qt::TextSelectableByMouse);
    texts->addWidget(name);
    texts->addWidget(version);
    texts->addStretch(1);
    top->addLayout(texts, 1);
    layout->addLayout(top);

    auto* buttons = new QDialogButtonBox(this);
    // An ActionRole button makes the box emit neither accepted nor rejected, so it opens the
    // licences without closing this dialog.
    m_licenses = buttons->addButton(QStringLiteral("View licenses"), QDialogButtonBox::ActionRole);
    m_licenses->setObjectName(QStringLiteral("licensesButton"));
    QPushButton* close = buttons->addButton(QStringLiteral("Close"), QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("closeButton"));
    // As the default button, Close is what Enter presses.
    close->setDefault(true);
    layout->addWidget(buttons);
    // The box emits rejected for the RejectRole Close button, which ends the dialog through
    // reject.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_licenses, &QPushButton::clicked, this, &AboutDialog::showLicenses);
}

// Each call builds a new licences window, parented to this dialog and deleted once it closes,
// opens it window-modal over this one and returns it to the caller.
QDialog* AboutDialog::showLicenses() {
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("licensesDialog"));
    dialog->setWindowTitle(QStringLiteral("Licenses"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->resize(520, 560);
    auto* layout = new QVBoxLayout(dialog);
    auto* text = new QTextBrowser(dialog);
    text->setObjectName(QStringLiteral("licensesText"));
    text->setHtml(licensesText());
    layout->addWidget(text);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    // The standard Close button has the reject role, so it rejects the window, and
    // WA_DeleteOnClose then destroys it.
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    dialog->open();
    return dialog;
}

// The guard notices if the dialog was destroyed during the wait, so it is never deleted twice;
// deleteLater keeps it from being destroyed from inside the call that emitted finished.
QCoro::Task<void> AboutDialog::run(AboutDialog* dialog) {
    QPointer<AboutDialog> guard(dialog);
    dialog->open();
    co_await bk::awaitSignal(dialog, &QDialog::finished);
    if (guard)
        guard->deleteLater();
}
