// A second X client for the clipboard tests, run as its own process.
//   x11_peer owner <text|textnul|textnulnul|silent|incr|format32|late|primaryonly|silentclipboard> <text>
//       owns CLIPBOARD and PRIMARY, prints "ready", answers conversions until killed.
//   x11_peer owner incrsize <bytes>
//       the same, answering with an incremental (INCR) transfer of that many bytes of
//       incrementalText (below), in pieces of 64 KiB.
//   x11_peer request <target> [property|none]
//       asks for CLIPBOARD in that target and prints "type=<name> bytes=<hex>" or "refused".
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {

// Xlib's default handler ends the process on a protocol error. A requestor may destroy its window
// before the answer reaches it, and the peer must survive that.
int ignoreErrors(Display*, XErrorEvent*) {
    return 0;
}

// The text an incremental owner sends: lines of 79 letters, so that a lost or repeated
// piece shows. The test builds the same text.
std::string incrementalText(std::size_t size) {
    std::string text(size, '\n');
    for (std::size_t i = 0; i < size; ++i) {
        // Each line starts three letters after the one before (index 0 gives 'a', index 80 gives
        // 'd'), so the text repeats only every 2080 bytes. A 64 KiB piece is no multiple of that,
        // so losing one shifts the pattern.
        if (i % 80 != 79)
            text[i] = static_cast<char>('a' + (i / 80 + i) % 26);
    }
    return text;
}

// One incremental transfer in progress: the next piece goes out when the requestor has
// deleted the previous one.
struct IncrementalTransfer {
    Window requestor = 0;
    Atom property = 0;
    Atom type = 0;
    std::string text;
    // Bytes already written, and so the offset of the next piece.
    std::size_t sent = 0;
    // Stays true until the empty closing piece has been written.
    bool active = false;
};

// A piece has to fit in one X request, whose plain form ends at 262140 bytes.
constexpr std::size_t kPieceBytes = 64 * 1024;

void startIncremental(Display* display, const XSelectionRequestEvent& request, std::size_t size,
                      IncrementalTransfer& transfer) {
    // Replaces whatever transfer was recorded before, so only one can run at a time.
    transfer = {request.requestor, request.property, request.target, incrementalText(size), 0, true};
    // Must come before the requestor hears of the property: its first deletion is the signal for
    // the first piece, and a missed one would stall the transfer.
    XSelectInput(display, request.requestor, PropertyChangeMask);
    // Xlib takes format 32 data as an array of long, even where long has 64 bits.
    long announced = static_cast<long>(size);
    XChangeProperty(display, request.requestor, request.property, XInternAtom(display, "INCR", False), 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&announced), 1);
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    reply.xselection.property = request.property;
    XSendEvent(display, request.requestor, False, NoEventMask, &reply);
    XFlush(display);
}

// After each deletion: the next piece, and at the end one empty piece.
void continueIncremental(Display* display, const XPropertyEvent& event, IncrementalTransfer& transfer) {
    // The owner's own writes raise property events as well, with the state PropertyNewValue; only
    // a deletion by the requestor may move the transfer on.
    if (!transfer.active || event.window != transfer.requestor || event.atom != transfer.property ||
        event.state != PropertyDelete)
        return;
    // For 200000 bytes the pieces are three of 65536, one of 3392 and then 0.
    const std::size_t count = std::min(kPieceBytes, transfer.text.size() - transfer.sent);
    XChangeProperty(display, transfer.requestor, transfer.property, transfer.type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(transfer.text.data() + transfer.sent),
                    static_cast<int>(count));
    transfer.sent += count;
    // The empty piece tells the requestor that the text is complete. Its deletion must not be
    // answered, so the transfer ends here.
    if (count == 0)
        transfer.active = false;
    XFlush(display);
}

// Stores the data on the requestor's window first and notifies it afterwards, so the property is
// there when the requestor looks. A reply whose property is None means refusal.
void answer(Display* display, const XSelectionRequestEvent& request, const std::string& mode, const std::string& text) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    reply.xselection.property = request.property;
    if ((mode == "primaryonly" || mode == "silentclipboard") && request.selection != XA_PRIMARY) {
        reply.xselection.property = None; // refuses CLIPBOARD, serves PRIMARY
    } else if (mode == "incr") {
        // Only the announcement: no transfer is recorded in this mode, so the requestor's deletion
        // brings no piece.
        long size = 100000;
        XChangeProperty(display, request.requestor, request.property, XInternAtom(display, "INCR", False), 32,
                        PropModeReplace, reinterpret_cast<unsigned char*>(&size), 1);
    } else if (mode == "format32") {
        // Claims a text type with 32-bit items, a mismatch the requestor has to cope with.
        long words[2] = {0x61626364, 0x65666768};
        XChangeProperty(display, request.requestor, request.property, XInternAtom(display, "UTF8_STRING", False), 32,
                        PropModeReplace, reinterpret_cast<unsigned char*>(words), 2);
    } else {
        // The target is not examined: whatever was asked for becomes the type of these same bytes.
        // A text "ab" goes out as 2, 3 or 4 bytes, depending on the NULs added.
        std::string bytes = text;
        if (mode == "textnul" || mode == "textnulnul")
            bytes.push_back('\0');
        if (mode == "textnulnul")
            bytes.push_back('\0');
        XChangeProperty(display, request.requestor, request.property, request.target, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    }
    XSendEvent(display, request.requestor, False, NoEventMask, &reply);
    XFlush(display);
}

int runOwner(Display* display, const std::string& mode, const std::string& text) {
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    XSetSelectionOwner(display, clipboard, window, CurrentTime);
    XSetSelectionOwner(display, XA_PRIMARY, window, CurrentTime);
    // The server must have recorded the ownership before "ready" is printed, as the reader may ask
    // at once. The flush matters because stdout to a pipe is buffered.
    XSync(display, False);
    std::printf("ready\n");
    std::fflush(stdout);
    // Ends the process even if nobody kills it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int requests = 0;
    IncrementalTransfer transfer;
    while (std::chrono::steady_clock::now() < deadline) {
        // XNextEvent blocks on an empty queue, which would outlast the deadline, so it is called
        // only when an event is waiting.
        while (XPending(display) > 0) {
            XEvent event{};
            XNextEvent(display, &event);
            if (event.type == PropertyNotify) {
                continueIncremental(display, event.xproperty, transfer);
                continue;
            }
            if (event.type != SelectionRequest || mode == "silent")
                continue;
            // "silentclipboard": never answers for CLIPBOARD, serves PRIMARY.
            if (mode == "silentclipboard" && event.xselectionrequest.selection != XA_PRIMARY)
                continue;
            if (mode == "incrsize") {
                // In this mode the text argument is the byte count and must be a number.
                startIncremental(display, event.xselectionrequest, std::stoul(text), transfer);
                continue;
            }
            // "late": the first answer comes after the requestor gave up, and says "stale".
            if (mode == "late" && requests++ == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                answer(display, event.xselectionrequest, "text", "stale");
                // Once the line below is printed, the server has already processed the stale
                // answer.
                XSync(display, False);
                std::printf("late answer sent\n");
                std::fflush(stdout);
            } else {
                answer(display, event.xselectionrequest, mode == "late" ? "text" : mode, text);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 0;
}

int runRequest(Display* display, const std::string& targetName, const std::string& propertyName) {
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    const Atom target = XInternAtom(display, targetName.c_str(), False);
    // Only the word "none" has an effect; any other value leads to the same fixed property.
    const Atom property = propertyName == "none" ? None : XInternAtom(display, "PEER_PROPERTY", False);
    XConvertSelection(display, clipboard, target, property, window, CurrentTime);
    XFlush(display);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        XEvent event{};
        if (XCheckTypedWindowEvent(display, window, SelectionNotify, &event)) {
            if (event.xselection.property == None) {
                // A refusal is a valid result and exits with 0; only a timeout exits with 1.
                std::printf("refused\n");
                return 0;
            }
            Atom type = None;
            int format = 0;
            unsigned long items = 0;
            unsigned long remaining = 0;
            unsigned char* data = nullptr;
            // The length counts 4-byte units, so up to 4 MiB are read. The property is not
            // deleted, so an INCR announcement is reported as such and its transfer never starts.
            XGetWindowProperty(display, window, event.xselection.property, 0, 1 << 20, False, AnyPropertyType, &type,
                               &format, &items, &remaining, &data);
            char* typeName = type == None ? nullptr : XGetAtomName(display, type);
            std::printf("type=%s bytes=", typeName != nullptr ? typeName : "None");
            // Items of 32 bits are printed as atom names, which suits a list of targets. Each
            // occupies a long in memory, and a value that names no atom prints as "?".
            if (format == 32) {
                for (unsigned long i = 0; i < items; ++i) {
                    char* name = XGetAtomName(display, reinterpret_cast<const long*>(data)[i]);
                    std::printf("%s%s", i == 0 ? "" : ",", name != nullptr ? name : "?");
                    if (name != nullptr)
                        XFree(name);
                }
            } else {
                // Items times format over 8 gives bytes: 5 items of format 16 make 10. A missing
                // property has format 0 and prints none.
                for (unsigned long i = 0; i < items * static_cast<unsigned long>(format) / 8; ++i)
                    std::printf("%02x", data[i]);
            }
            std::printf("\n");
            if (typeName != nullptr)
                XFree(typeName);
            if (data != nullptr)
                XFree(data);
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::printf("timeout\n");
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3)
        return 2;
    // Has to precede every other Xlib call.
    XInitThreads();
    XSetErrorHandler(&ignoreErrors);
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::printf("no display\n");
        return 3;
    }
    const std::string role = argv[1];
    // Remains 2, the status for wrong usage, when the role is neither of the two below.
    int status = 2;
    if (role == "owner")
        status = runOwner(display, argv[2], argc > 3 ? argv[3] : "");
    else if (role == "request")
        status = runRequest(display, argv[2], argc > 3 ? argv[3] : "property");
    XCloseDisplay(display);
    return status;
}
