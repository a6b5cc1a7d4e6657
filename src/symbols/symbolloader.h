#pragma once

#include "gdbsession.h"
#include "variableinfo.h"

#include <QList>
#include <QObject>
#include <QString>

// The whole load of one symbol file through the debugger: start-up reply, the file handed over
// with -file-exec-and-symbols, its source files (none: no debug information), the listing
// (-symbol-info-variables, or "info variables" from a debugger without it), analysis of every
// listed variable, "quit". Every outcome is read from the result records ("^done",
// "^error,msg=...") of these commands, never from the text around them. Runs in the calling
// thread, processing events while it waits for the debugger, and reports its progress with
// loadingTextChanged and loadingProgress.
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
        // The debugger refused the file (its ^error: "file format not recognized", "No such
        // file or directory"), or it is a directory; failureReason() holds the message.
        FileRejected,
        // The debugger ended during the load; the variables hold what was understood until
        // then (unanalysed entries keep the unknown address). Never a complete load.
        DebuggerEnded,
        // The debugger answered the listing (or its source files) with an error record, or with
        // one that does not read, or reported an error on its log stream while it read the file
        // (a damaged file); no variables are kept.
        DebuggerError,
        // The debugger stayed silent past the silence limit during the load; it was ended and
        // no variables are kept.
        DebuggerSilent,
        // The file holds no debug information (stripped, or built without -g): there is no
        // variable to list. failureReason() says so.
        NoDebugInformation,
        // The user cancelled the load (cancelLoad): the debugger was ended and nothing is kept.
        Cancelled,
    };
    Q_ENUM(Outcome)

    explicit SymbolLoader(QObject *parent = nullptr);
    ~SymbolLoader() override;

    // The debugger program; empty (the default) means findDebuggerProgram().
    void setDebuggerProgram(const QString &program);
    // Milliseconds without output after which a wait for a reply gives up and the load fails
    // (GdbSession::DefaultSilenceLimit unless set).
    void setSilenceLimit(int ms);

    // Exact load: every row asks the debugger its own questions, one at a time (the reference
    // dialogue). Off (the default): the fast load, which gives the same tree from one question
    // per type, sent in batches (see FastTypeAnalysis).
    void setExactLoad(bool exact) { m_exactLoad = exact; }
    bool exactLoad() const { return m_exactLoad; }
    // Commands sent to the debugger by the last load.
    int commandCount() const { return m_commandCount; }

    // Loads symbolFile (made absolute first); returns the outcome. The previous result is
    // dropped at the start. A call made while a load runs (from an event handled during one of
    // its waits) does nothing and returns None.
    Outcome readSymbolFile(const QString &symbolFile);

    // Whether the result record of -file-exec-and-symbols is ^done. On rejection, sends "quit"
    // without waiting and keeps the debugger's message (msg of ^error) as failureReason().
    bool symbolFileAccepted();

    // Whether the answer to -file-list-exec-source-files lists no source file: the file holds
    // no debug information.
    bool symbolFileHasNoDebugInformation() const;

    // What to do when no debugger program is found: which programs are looked for and how to
    // install one, as one line.
    static QString debuggerInstallHint();

    // A static variable whose name is listed in more than one file would always reach the same
    // one of them through its bare name: such names get the file's scope in their expression
    // ('src/a.c'::counter). Names are compared without dimensions ("k" and "k[64]" are one
    // name). The displayed name stays as declared.
    static void qualifyRepeatedNames(QList<SourceFileEntry> &sourceFiles);

    // Analyses one entry and its children through this load's debugger.
    void analyseVariable(VariableInfo &var, VariableInfo *parent);

    // Ends this load's debugger process (no other); a running load then ends promptly with
    // the outcome DebuggerEnded.
    void killDebugger();

    // Cancels a running load: ends this load's debugger process, and the load ends promptly
    // with the outcome Cancelled and no variables. Does nothing when no load runs.
    void cancelLoad();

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
    // During the analysis: how many of the listed variables are analysed (with their members
    // and elements), out of total, and the tree rows they make; first (0, total, 0) when the
    // analysis starts.
    void loadingProgress(int analysed, int total, int rows);
    // The debugger thread of this load has ended (see CGDBThread for the codes).
    void gdbThreadEnded(int endCode);

private:
    Outcome load(const QString &symbolFile);
    Outcome listVariables();
    // Sends command and waits for its reply; false when none came.
    bool ask(const QString &command);
    void quit();
    // Ends a load whose command got no answer: DebuggerEnded or DebuggerSilent.
    Outcome unanswered(const QString &what);
    // Ends a load whose command was answered with an error: DebuggerError.
    Outcome answeredWithError(const QString &command);
    void setLoadingText(const QString &text);
    QString debuggerFailureText() const;

    GdbSession m_session;
    QList<SourceFileEntry> m_sourceFiles;
    int m_variableCount = 0;
    Outcome m_outcome = Outcome::None;
    QString m_symbolFile;
    QString m_failureReason;
    bool m_loading = false;
    bool m_exactLoad = false;
    bool m_cancelRequested = false;
    int m_commandCount = 0;
};
