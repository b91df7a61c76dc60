/*
 * Runs the stored function when the timer expires.
 */
#include "update/OneShotCall.h"

void COneShotCall::Notify()
{
    m_call();
}
