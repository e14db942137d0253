// Abandoning a function call: control leaves the library function and everything it has in
// progress, and resumes at the escape point of the innermost DispatchAPI call in progress on
// the thread, which returns 0 to the host.
//
// The escape point is a C++ handler in DispatchAPI. Handlers nest with the calls, so a
// DispatchAPI made from inside a service callback has its own, and the outer call's is back in
// force when the inner call returns: exactly the chain of saved escape points that abandonment
// needs. The unwinding passes through library frames only: a host frame lies between two
// DispatchAPI calls, never between an abandonment and its escape point.
#pragma once

struct AbandonedCall {};

[[noreturn]] void AbandonCall();
