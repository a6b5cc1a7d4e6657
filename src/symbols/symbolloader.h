#pragma once

#include "gdbsession.h"
#include "variableinfo.h"

#include <QList>
#include <QObject>
#include <QString>

// The whole load of one symbol file through the debugger: start-up reply, check that the
// debugger accepted the file, "info variables", analysis of every listed variable, "quit".
// Runs in the calling thread, processing events while it waits for the debugger, and reports
// its progress with loadingTextChanged.
class SymbolLoader : public QObject
{
    Q_OBJECT

public:
    enum class Outcome {
        // Not loaded yet.
        None,
        // Every listed variable was analysed.
        Ok,
        // The debugger is missing, did not start, or printed nothing at start-up.
        DebuggerFailed,
        // The debugger could not read the file ("file format not recognized"), could not
        // find it ("No such file or directory"), or it is a directory; failureReason() holds
        // the message.
        FileRejected,
        // The debugger ended during the listing or the analysis; the variables hold what was
        // understood until then (unanalysed entries keep the unknown address).
        DebuggerEnded,
        // The file holds no debug information (stripped, or built without -g): there is no
        // variable to list. failureReason() says so.
        NoDebugInformation,
    };
    Q_ENUM(Outcome)

    explicit SymbolLoader(QObject *parent = nullptr);
    ~SymbolLoader() override;

    // The debugger program; empty (the default) means findDebuggerProgram().
    void setDebuggerProgram(const QString &program);
    // Polling passes of 1 ms without output after which a wait for a reply gives up.
    void setSilenceLimit(int passes);

    // Loads symbolFile (made absolute first); returns the outcome. The previous result is
    // dropped at the start. A call made while a load runs (from an event handled during one of
    // its waits) does nothing and returns None.
    Outcome readSymbolFile(const QString &symbolFile);

    // Whether the start-up reply shows that the debugger read the file. On rejection, sends
    // "quit" without waiting and keeps the debugger's message as failureReason().
    bool symbolFileAccepted();

    // Whether the start-up reply says that the file holds no debug information ("No debugging
    // symbols found").
    bool symbolFileHasNoDebugInformation() const;

    // What to do when no debugger program is found: which programs are looked for and how to
    // install one, as one line.
    static QString debuggerInstallHint();

    // Reads the current reply (to "info variables") into sourceFiles().
    void parseVariableList();

    // A static variable whose name is listed in more than one file would always reach the same
    // one of them through its bare name: such names get the file's scope in their expression
    // ('src/a.c'::counter). The displayed name stays as declared.
    static void qualifyRepeatedNames(QList<SourceFileEntry> &sourceFiles);

    // Analyses one entry and its children through this load's debugger.
    void analyseVariable(VariableInfo &var, VariableInfo *parent);

    // Ends this load's debugger process (no other); a running load then ends promptly with
    // the outcome DebuggerEnded.
    void killDebugger();

    QList<SourceFileEntry> &sourceFiles() { return m_sourceFiles; }
    const QList<SourceFileEntry> &sourceFiles() const { return m_sourceFiles; }
    // Number of listed top-level variables (members and elements not counted).
    int variableCount() const { return m_variableCount; }
    Outcome outcome() const { return m_outcome; }
    // A load is running (readSymbolFile has not returned yet).
    bool isLoading() const { return m_loading; }
    // The file of the last load, as given and as handed to the debugger.
    QString symbolFile() const { return m_symbolFile; }
    // Why a load did not end with Ok, as one line of text (the debugger's own message for a
    // rejected file).
    QString failureReason() const { return m_failureReason; }

    GdbSession &session() { return m_session; }

signals:
    // Progress texts: "start reading...", "read variables...", "read " + file, "parsing
    // variables...", "analysing variable " + expression + "...", "reading complete.".
    void loadingTextChanged(const QString &text);
    // The debugger thread of this load has ended (see CGDBThread for the codes).
    void gdbThreadEnded(int endCode);

private:
    Outcome load(const QString &symbolFile);
    void setLoadingText(const QString &text);
    QString debuggerFailureText() const;

    GdbSession m_session;
    QList<SourceFileEntry> m_sourceFiles;
    int m_variableCount = 0;
    Outcome m_outcome = Outcome::None;
    QString m_symbolFile;
    QString m_failureReason;
    bool m_loading = false;
};
