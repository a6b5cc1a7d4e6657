/*
 * Supplies RpcTarget's destructor and a report() that drops its text.
 */
#include "rpctarget.h"

RpcTarget::~RpcTarget() = default;

void RpcTarget::report(const QString &) { }
