#pragma once

#include "sampling/valuetype.h"

#include <QString>

#include <memory>

class QProcess;

// What the debugger made of a watched expression: where it lies and what it is sampled as, or
// why it cannot be sampled.
struct ExpressionResolution
{
    // Why an expression was refused.
    enum Refusal {
        NoRefusal,
        EmptyExpression, // nothing was typed
        NoDebugger, // no debugger runs for a symbol file
        NotEvaluated, // the debugger could not evaluate it (syntax, unknown name): see reason
        NotAnLvalue, // a value without an address (a constant, a sum, a register variable)
        ReadsTargetMemory, // it reads a variable the symbol file does not know the value of
        BitField, // a bit field shares its bytes with its neighbours
        TypeNotSampled, // a structure, an array, a function or another type that does not decode
    };

    Refusal refusal = NoDebugger;
    QString expression; // as typed, without the blanks around it
    QString typeName; // the declared type (whatis)
    quint32 address = 0;
    int size = 0;
    ValueType type = TYPE_UNKNOWN;
    QString reason; // the refusal in the window's language; empty when resolved
    QString detail; // the debugger's own message, when it gave one

    bool ok() const { return refusal == NoRefusal; }
};

// The refusal of r in English, for the log and the command line; empty when r resolved.
QString expressionRefusalText(const ExpressionResolution &r);

// Resolves C expressions typed by hand (adcRaw[37], motor.pid.kp, *(uint32_t *)0x40011000) to
// the address, type and size of what they designate, through a debugger of its own that is kept
// running on the symbol file so that each answer takes milliseconds.
//
// The debugger is given the file as symbols only, without its sections as memory: an expression
// that needs a value from target memory to find its address (a pointer variable, an index held
// in a variable) then fails to evaluate instead of using the value the file was linked with,
// which is not the one the running firmware has. So an address is never guessed.
//
// Widget-free; blocking calls with a time limit, usable from the window, the capture command
// and a script server alike.
class ExpressionResolver
{
public:
    ExpressionResolver();
    ~ExpressionResolver();
    ExpressionResolver(const ExpressionResolver &) = delete;
    ExpressionResolver &operator=(const ExpressionResolver &) = delete;

    // The debugger program; empty (the default) means findDebuggerProgram().
    void setDebuggerProgram(const QString &program) { m_program = program; }

    // Starts a debugger on symbolFile (ending any earlier one) and waits until it has read
    // the file. False, with error() telling why, when the debugger does not start or refuses
    // the file.
    bool open(const QString &symbolFile);
    // The same without waiting for the file to be read: the first resolve() waits for it, so
    // that a window's symbol load does not take longer for it. False when the debugger does
    // not start.
    bool start(const QString &symbolFile);
    // Waits until the debugger has read the file started with start(); false (error() telling
    // why, the debugger ended) when it refused the file.
    bool ready();
    // Ends the debugger.
    void close();
    bool isOpen() const;
    QString symbolFile() const { return m_symbolFile; }
    QString error() const { return m_error; }

    // The address, type and size of expression, or why it cannot be sampled.
    ExpressionResolution resolve(const QString &expression);

    // Milliseconds a single answer may take before the debugger is taken as stuck.
    static constexpr int AnswerLimitMs = 10000;
    // Niceness of the debugger it keeps: below the emulator and the window.
    static constexpr int BackgroundNice = 10;

private:
    // Sends command with a fresh token and returns its output up to and including its result
    // record; empty when the debugger ended or stayed silent past the limit.
    QString exchange(const QString &command);
    // Sends command with a fresh token, returned; empty when no debugger runs.
    QByteArray send(const QString &command);
    // The output of the command of token up to and including its result record; empty when
    // the debugger ended or stayed silent past the limit.
    QString collect(const QByteArray &token);
    // The type of a member access that is a bit field: the last member of expression, looked
    // up in the layout of what it is taken from.
    bool isBitField(const QString &expression);

    QString m_program;
    QString m_symbolFile;
    QString m_error;
    std::unique_ptr<QProcess> m_process;
    QByteArray m_pending; // output read but not yet handed out
    int m_token = 0;
    QByteArray m_loadToken; // the file handed over by start(), its answer not read yet
};
