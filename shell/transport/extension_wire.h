#pragma once
// The message forms between the page extension (page_extension.c) and the
// transport in the host. C, so both sides include it.
//
//   initialization data  BRIDGE_EXTENSION_DATA_FORM: asset origin, the page
//                        global's name
//   call (page -> host)  BRIDGE_CALL_FORM: command, content type, extra
//                        headers as a JSON object, the body inline, and the
//                        body's size when it travels in the message's one
//                        memfd instead (the inline body is then empty)
//   answer (reply)       BRIDGE_ANSWER_FORM: answer kind ("json", "raw",
//                        "error"), the body inline, or its size in the
//                        reply's one memfd
//   refused (reply)      BRIDGE_REFUSED_FORM: why; the page's promise rejects
//                        as a refused fetch on the scheme does
//   ready (page -> host) BRIDGE_READY_MESSAGE, no parameters: sent once for
//                        each page the extension serves, when the web process
//                        makes it (before it loads anything); the host then
//                        takes that view's call bodies on this wire only
#define BRIDGE_EXTENSION_DATA_FORM "(ss)"
#define BRIDGE_CALL_MESSAGE "bridge-call"
#define BRIDGE_CALL_FORM "(sssayt)"
#define BRIDGE_ANSWER_MESSAGE "bridge-answer"
#define BRIDGE_ANSWER_FORM "(sayt)"
#define BRIDGE_REFUSED_MESSAGE "bridge-refused"
#define BRIDGE_REFUSED_FORM "(s)"
#define BRIDGE_READY_MESSAGE "bridge-ready"
// Bodies from this size up travel in a memfd: below it the copy into the
// message costs less than creating, filling and reading a memfd.
#define BRIDGE_BYTES_INLINE (64 * 1024)
