/*
 * kvsdk.h - the device library's one public header.
 *
 * A link is one open connection to one KV device. Callers hold links by an
 * integer handle (> 0); every entry point looks the link up by that handle.
 * Entry points never throw. Failure is -1 (or a negative open result); the
 * reason is the link's last error, read with GetLastLinkError:
 *
 *    0  no error yet              8  nothing to send
 *    3  no link with this handle 10  checksum error in the response
 *    4  no response (time-out, line lost, no transport)
 *    5  response too long for the caller's buffer
 *    6  response too short       12  empty response
 *    any other value: the device's status byte, stored as it came
 *
 * Threads: the library may be called from several threads, but one link has
 * one caller at a time (a transaction on a link is not serialised against
 * another transaction on the same link). Different links may be used from
 * different threads at the same time. Buffers are always owned by the caller;
 * the library never keeps a pointer past the call.
 *
 * Port names: a name is a serial port when it contains "COM" or begins with
 * "/dev/" (for example /dev/ttyUSB0, /dev/ttyACM0, a simulator's /dev/pts/N).
 * A " [label]" as appended by ListSerialPorts is cut off before opening.
 * A name that begins with "rfc2217://" or "socket://" (in any case) is a
 * network port, a device behind a serial device server:
 *   rfc2217://HOST:PORT  Telnet with the COM-port control option (RFC 2217):
 *                        the open sets the far line to 19200 baud, 8 data
 *                        bits, the parity of OpenPort, no flow control,
 *                        raises DTR and RTS and purges the server's buffers
 *   socket://HOST:PORT   raw TCP: the bytes as they are; the far line is set
 *                        up by the server's owner
 * HOST is a name, an IPv4 address or an IPv6 address in brackets
 * (rfc2217://[fe80::1%eth0]:4000). Neither carries any authentication or
 * encryption: use them on a trusted network, or through a VPN or an SSH
 * tunnel to a server that listens on loopback only.
 * Any other name is a Bluetooth device name. A ":N" suffix sets the device
 * address (COM3:2, /dev/ttyUSB0:2, socket://HOST:PORT:2); without it the
 * address is 1.
 */
#ifndef KVSDK_H
#define KVSDK_H

#if defined(KVSDK_BUILDING)
#define KVSDK_API __attribute__((visibility("default")))
#else
#define KVSDK_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Links -------------------------------------------------------------- */

/* Opens a link and proves that a device answers its identification (0xF0).
 * baud is used only for names without "COM" (serial and rfc2217:// names
 * always run at 19200 8 data bits); parity: 0 none, 1 even, 2 odd, 3 none with two stop
 * bits, anything else none. timeout_ms bounds each of the two phases of a
 * response wait (header, then body), so one answer may take twice as long.
 * The phases measure the device's silence, not the line's own transmission
 * time: on a serial link the header phase starts when the request is on the
 * line (its bytes x bits per character / baud after it was handed over), and
 * the body phase adds the line time of the body the header announces. A
 * network port counts the far line's time: for rfc2217:// at the baud the
 * server reports (19200 when it reports none), for socket:// at 19200.
 *
 * Late answers: after a transaction failed (no response, or bytes after the
 * answer), the next request on the link first waits until nothing has
 * arrived for one timeout_ms, at most 2 x timeout_ms + the line time of the
 * largest frame (65541 bytes), and discards what came. So an answer to the
 * failed request that starts within one time-out of the failure, and whose
 * bytes come without a gap of a time-out, is never taken for the next
 * request's answer. Not covered: an answer that starts after a longer
 * silence and only after the next request was sent. The answer itself is
 * exactly the frame its header announces; more bytes at the time it is read
 * make the transaction fail with last error 10.
 * Network ports: the name lookup and the TCP connection together are given
 * 3 s. An rfc2217:// open then waits at most 0.5 s for the server to take
 * the COM-port option and 0.5 s for its answers to the baud and the purge;
 * a server that leaves them unanswered costs no more. A connection that the
 * far side closes or that fails makes the link answer to no handle, like an
 * unplugged serial adapter: the next command fails at once and
 * IsPortConnected says 0. A far side that goes silent without closing is
 * found by TCP keep-alive probes after about 25 s.
 * Returns the handle (> 0), or:
 *   -1  the serial port could not be opened, or the network port could not
 *       be reached (see OpenPortSystemError), or a Bluetooth classic device
 *       exists but the connection failed
 *   -2  negative timeout; nothing was touched
 *   -3  no Bluetooth classic or LE connection could be made to the name
 *  -11  the device did not answer the identification with at least 2 bytes
 *       (the port is closed again), or the paired Bluetooth LE device of
 *       that name did not connect (3 s) or its service did not open, or the
 *       LE attempt did not end within 13 s
 * A Bluetooth LE link reconnects a device that went away before its next
 * request; a request whose device stays away fails with last error 4, and
 * the link then answers to no handle. */
KVSDK_API int OpenPort(const char *name, int baud, int parity, int timeout_ms);

/* The errno of the last failed serial open on the calling thread (EACCES,
 * EBUSY, ENOENT, ...), 0 when the last OpenPort did not fail there. For
 * messages that tell the user why a port did not open. For a network port:
 * ECONNREFUSED (nobody listens on that port), ETIMEDOUT (the host did not
 * answer within 3 s), ENETUNREACH or EHOSTUNREACH, EINVAL (the name is not
 * scheme://HOST:PORT), ECONNRESET (the server closed the connection while
 * the line was being set), or a negative getaddrinfo code when HOST did not
 * resolve (EAI_NONAME; EAI_AGAIN also when the lookup took longer than the
 * 3 s): gai_strerror gives its text. */
KVSDK_API int OpenPortSystemError(void);

/* Closes the link. 0 closed; -1 no link with this handle. A link whose line
 * failed (adapter unplugged, pseudo-terminal closed) answers to no handle. */
KVSDK_API int ClosePort(int handle);

/* The link's last error (table above); 3 when no link has this handle. */
KVSDK_API int GetLastLinkError(int handle);

/* 1 for a serial link (the line is not tested), a network link whose
 * connection stands or a connected Bluetooth link; 0 otherwise and for an
 * unknown handle. */
KVSDK_API int IsPortConnected(int handle);

/* flag != 0: response waits on this link leave the main window enabled.
 * 1, or -1 for an unknown handle. */
KVSDK_API int SetKeepMainWindowEnabled(int handle, int flag);

/* The constant 205. */
KVSDK_API int GetLibraryVersion(void);

/* ---- Lists of ports and devices ----------------------------------------- *
 * Name lists: names each followed by a NUL byte, then one more NUL. A name is
 * copied only while it, its NUL and the final NUL fit into size bytes; the
 * first one that does not fit ends the list. Result: bytes written including
 * the final NUL (1 for an empty list). size must be at least 1. */

/* Present serial ports, ascending by number, each as its device path with an
 * optional " [label]" for the maker's adapters. */
KVSDK_API int ListSerialPorts(char *buffer, int size);

/* The stable alias of a serial port under /dev/serial/by-id (a " [label]"
 * is ignored): its length, 0 when there is none, -1 when it does not fit. */
KVSDK_API int GetStableSerialName(const char *port, char *buffer, int size);

/* Watches serial ports arriving (added = 1) and going away (added = 0). The
 * callback runs on the watch's own thread: a program with a user interface
 * hands the event over to its own thread. Returns a watch id (> 0), or -1
 * when hot-plug events are not available. */
typedef void (*KVPortEventCallback)(int added, const char *device_path, void *user);
KVSDK_API int WatchSerialPorts(KVPortEventCallback callback, void *user);

/* Stops a watch and waits for its thread; not from inside its callback.
 * 0, or -1 for an unknown id. */
KVSDK_API int StopSerialPortWatch(int watch);

/* Adapters of the product family that are plugged in but that no driver
 * has taken, so that they give no serial port (typically a product id the
 * USB serial driver does not know). Bits: KV_UNCONFIGURED_FTDI for a USB
 * device 0403:E130, KV_UNCONFIGURED_VIRTUAL_COM for 1C40:05AC; 0 when there
 * is none or the system's device database cannot be read. For a hint when
 * ListSerialPorts finds nothing (for ftdi_sio, for example:
 * echo 0403 e130 > /sys/bus/usb-serial/drivers/ftdi_sio/new_id). */
enum { KV_UNCONFIGURED_FTDI = 1, KV_UNCONFIGURED_VIRTUAL_COM = 2 };
KVSDK_API int DetectUnconfiguredDevices(void);

/* Paired Bluetooth devices of the product family. */
KVSDK_API int ListPairedDevices(char *buffer, int size);

/* Searches for Bluetooth devices not yet known; -1 when the search fails
 * (nothing is written then). */
KVSDK_API int SearchDevices(char *buffer, int size, int timeout_ms);

/* 0 when the device was paired with the password, else a negative result. */
KVSDK_API int PairDevice(const char *name, const char *password);

/* 0 when the device was removed, else a negative result. */
KVSDK_API int RemoveDevice(const char *name);

/* Whether Bluetooth can be used: KV_BLUETOOTH_ON when an adapter is switched
 * on, KV_BLUETOOTH_OFF when every adapter is switched off (the lists are
 * empty then), KV_BLUETOOTH_NONE without adapter or Bluetooth service. */
enum { KV_BLUETOOTH_NONE = 0, KV_BLUETOOTH_OFF = 1, KV_BLUETOOTH_ON = 2 };
KVSDK_API int GetBluetoothState(void);

/* Bluetooth device lists, pairing and removal try Bluetooth classic first,
 * then Bluetooth LE. Classic devices are listed when their name contains
 * "RB-KV" or "KV-"; a search lists unpaired LE devices whose name contains
 * "KV", the paired list LE devices whose name begins with "KV-" and that carry
 * the Proteus service. A search blocks for up to about twice timeout_ms.
 * Pairing and removal give up after 30 s. Without an adapter or a running
 * Bluetooth daemon every call returns at once: empty lists, -1 otherwise. */

/* The PIN that LE pairing answers with (1 to 6 decimal digits; null puts the
 * factory default back). 0, or -1 for anything else (the PIN stays). */
KVSDK_API int SetLePairingPin(const char *pin);

/* ---- Raw access --------------------------------------------------------- */

/* Moves up to maximum received bytes into buffer; count, -1 unknown handle. */
KVSDK_API int ReadRaw(int handle, unsigned char *buffer, int maximum);

/* Queues length bytes unframed on a serial or network link (nothing is
 * sent on a Bluetooth link); 0, -1 unknown handle. */
KVSDK_API int WriteRaw(int handle, const unsigned char *data, int length);

/* Takes one complete frame from the received bytes without sending:
 * its first payload byte, 0 when there is none or its payload is empty. */
KVSDK_API int PollFrameByte(int handle);

/* Same, copying the payload: its length, 0 when no frame is there or for an
 * unknown handle, -1 with last error 5 when it is longer than size. */
KVSDK_API int PollFrame(int handle, unsigned char *buffer, int size);

/* ---- Waiting ------------------------------------------------------------ *
 * While a transaction waits for its answer, the calling thread's wait hook
 * (if one is installed on that thread) is called:
 *   KV_WAIT_DISABLE  once at the start, unless the link keeps the main window
 *                    enabled: disable the main window; return 1 if it was
 *                    enabled before, else 0
 *   KV_WAIT_DISPATCH repeatedly, every few milliseconds: handle pending UI
 *                    events (never start a transaction on the same link)
 *   KV_WAIT_RESTORE  once at the end with arg = what DISABLE returned
 * Between DISPATCH calls the wait sleeps on the receive buffer and wakes on
 * the first byte. Without a hook the wait only waits. */
enum { KV_WAIT_DISABLE = 0, KV_WAIT_DISPATCH = 1, KV_WAIT_RESTORE = 2 };
typedef int (*KVWaitHook)(int phase, int arg, void *user);
KVSDK_API void SetWaitHook(KVWaitHook hook, void *user);

/* ---- Trace -------------------------------------------------------------- */

/* Sends one diagnostic line to the trace receiver (kv-tracer) if one of the
 * same user runs; dropped at once otherwise. While the receiver's queue is
 * full the line waits for room (at most 2 s), so a burst loses nothing. */
KVSDK_API void SendTrace(const char *text);

/* ---- Device commands ----------------------------------------------------- *
 * One transaction per call on the link named by handle (the first argument).
 * Byte arguments are ints of which the low 8 bits are sent; 16-, 24- and
 * 32-bit values are sent little-endian, truncated to their width. Texts are
 * sent without their NUL unless a comment says "+ NUL"; a null text is sent
 * as an empty one. A request carries at most 65535 payload bytes; a longer
 * one, or a null data pointer with a length above 0, is refused with -1 and
 * last error 8 before anything is sent.
 *
 * Result kinds (every failure is -1: unknown handle, failed transaction with
 * the link's last error, or the size check):
 *   status  0
 *   data    the answer's length L, its bytes copied to the buffer; L over the
 *           limit: last error 5, nothing copied
 *   text    L, the bytes and a NUL in the buffer; needs size > L, else
 *           last error 5
 *   byte    the first answer byte 0..255; 0 for an empty answer
 *   word    answer bytes 0 and 1 little-endian, 0..65535; fewer than two
 *           bytes: last error 6
 * A status command ignores answer bytes. Buffers belong to the caller. Calls
 * on one link must not overlap (see Threads above). */

/* 0xF0: identification text; text into buffer of size bytes. */
KVSDK_API int ReadDeviceIdent(int handle, char *buffer, int size);

/* 0xF2 with the byte b; status. */
KVSDK_API int CommandF2(int handle, int b);

/* 0xF4 without payload; status. */
KVSDK_API int CommandF4(int handle);

/* 0xF7 without payload; word. */
KVSDK_API int CommandF7Word(int handle);

/* 0xF8 without payload; data, at most size bytes. */
KVSDK_API int CommandF8(int handle, unsigned char *buffer, int size);

/* 0xF9: sets the device clock from text ("%d.%m.%Y %H:%M:%S", local time),
 * sent after a 0x01 byte; status. */
KVSDK_API int SetDeviceClock(int handle, const char *text);

/* 0xFA with 0x01: the device clock text (one byte, then
 * "dd.mm.yyyy hh:mm:ss"); text into buffer of size bytes. */
KVSDK_API int ReadDeviceClock(int handle, char *buffer, int size);

/* 0x11: starts listing the device folder path ("" root, "/Log", "/FW",
 * "/Setup"); status. */
KVSDK_API int OpenDeviceDirectory(int handle, const char *path);

/* 0x12: the next entry of the listing ("name;size;dd.mm.yyyy;hh:mm:ss");
 * text into buffer of size bytes; 0 when the listing has no more entries. */
KVSDK_API int ReadDeviceDirectoryEntry(int handle, char *buffer, int size);

/* 0x13: opens the device file name for reading; status. The link has one
 * open device file at a time, the target of 0x15 to 0x18. */
KVSDK_API int OpenDeviceFileForRead(int handle, const char *name);

/* 0x14: creates (or truncates) the device file name and opens it for
 * writing; status. */
KVSDK_API int OpenDeviceFileForWrite(int handle, const char *name);

/* 0x15: closes the open device file; status. */
KVSDK_API int CloseDeviceFile(int handle);

/* 0x16: sets the position in the open device file (32-bit); status. */
KVSDK_API int SeekDeviceFile(int handle, unsigned int offset);

/* 0x17: reads the next block of at most maximum bytes (sent as 16 bits);
 * data, at most maximum bytes; 0 at the end of the file. */
KVSDK_API int ReadDeviceFileBlock(int handle, unsigned char *buffer, int maximum);

/* 0x18: writes length bytes at the current position; status. */
KVSDK_API int WriteDeviceFileBlock(int handle, const unsigned char *data, int length);

/* 0x19: deletes the device file name; status. */
KVSDK_API int DeleteDeviceFile(int handle, const char *name);

/* 0x1A: renames a device file (old name + NUL, new name); status. */
KVSDK_API int RenameDeviceFile(int handle, const char *old_name, const char *new_name);

/* 0x1B: sets a device file's modification time (name + NUL, time text in
 * the form "%d.%m.%Y %H:%M:%S"); status. */
KVSDK_API int SetDeviceFileTime(int handle, const char *name, const char *time_text);

/* 0x80: writes a key: the key number's low byte, then length key bytes
 * (4 for LF, 6 for HF keys, little-endian; none for length 0); status. */
KVSDK_API int WriteKey(int handle, int number, const unsigned char *data, int length);

/* 0x21 with b, c; data, at most maximum bytes. */
KVSDK_API int Command21(int handle, int b, int c, unsigned char *buffer, int maximum);

/* 0x22 with b, c, d, count (one byte); data, at most count bytes. */
KVSDK_API int Command22(int handle, int b, int c, int d, int count, unsigned char *buffer);

/* 0x23 with b, c, d, then length data bytes; status. */
KVSDK_API int Command23(int handle, int b, int c, int d, int length, const unsigned char *data);

/* 0x24 with the type byte 0x01, 0x10, 0x11, 0x12, 0x13, 0x20, 0x21 or 0x22;
 * data into buffer, which must hold the stated 5 or 15 bytes (the limit). */
KVSDK_API int Command24Type01(int handle, unsigned char *buffer /* 5 bytes */);
KVSDK_API int Command24Type10(int handle, unsigned char *buffer /* 15 bytes */);
KVSDK_API int Command24Type11(int handle, unsigned char *buffer /* 15 bytes */);
KVSDK_API int Command24Type12(int handle, unsigned char *buffer /* 15 bytes */);
KVSDK_API int Command24Type13(int handle, unsigned char *buffer /* 5 bytes */);
KVSDK_API int Command24Type20(int handle, unsigned char *buffer /* 5 bytes */);
KVSDK_API int Command24Type21(int handle, unsigned char *buffer /* 5 bytes */);
KVSDK_API int Command24Type22(int handle, unsigned char *buffer /* 5 bytes */);

/* 0x24 with type, index (16-bit); data, at most maximum bytes. */
KVSDK_API int Command24Indexed(int handle, int type, int index, unsigned char *buffer, int maximum);

/* 0x25 with b, c, the type byte and the type's 5 or 15 data bytes from data;
 * status. Command25Type2x sends type 0x22 when b >= 33, else 0x21. */
KVSDK_API int Command25Type01(int handle, int b, int c, const unsigned char *data /* 5 bytes */);
KVSDK_API int Command25Type11(int handle, int b, int c, const unsigned char *data /* 15 bytes */);
KVSDK_API int Command25Type12(int handle, int b, int c, const unsigned char *data /* 15 bytes */);
KVSDK_API int Command25Type13(int handle, int b, int c, const unsigned char *data /* 5 bytes */);
KVSDK_API int Command25Type2x(int handle, int b, int c, const unsigned char *data /* 5 bytes */);

/* 0xD0 without payload, with b, c, d, e, or with b, c, d, e, value (24-bit);
 * status. */
KVSDK_API int CommandD0(int handle);
KVSDK_API int CommandD0Bytes(int handle, int b, int c, int d, int e);
KVSDK_API int CommandD0BytesValue(int handle, int b, int c, int d, int e, int value);

/* 0xD1 with b, c, text; status. */
KVSDK_API int CommandD1Text(int handle, int b, int c, const char *text);

/* 0xD2 with b; status. */
KVSDK_API int CommandD2(int handle, int b);

/* 0xD3 without payload, or with b; byte. */
KVSDK_API int CommandD3(int handle);
KVSDK_API int CommandD3Byte(int handle, int b);

/* 0xD4 with w1, w2 (16-bit each); status. */
KVSDK_API int CommandD4Words(int handle, int w1, int w2);

/* 0xD5 with b, c, text + NUL; status. */
KVSDK_API int CommandD5Text(int handle, int b, int c, const char *text);

/* 0xD6 with value (24-bit); byte. */
KVSDK_API int CommandD6(int handle, int value);

/* 0xD7 with b, then value (24-bit) only when value < 0x1000000; status. */
KVSDK_API int CommandD7(int handle, int b, unsigned int value);

/* 0xD8, 0xD9 with b, c, d, e, value (24-bit); status. */
KVSDK_API int CommandD8(int handle, int b, int c, int d, int e, int value);
KVSDK_API int CommandD9(int handle, int b, int c, int d, int e, int value);

/* 0xDA with b, c, d, the flag 0x00 or 0x01, value (24-bit); status. */
KVSDK_API int CommandDAFlag0(int handle, int b, int c, int d, int value);
KVSDK_API int CommandDAFlag1(int handle, int b, int c, int d, int value);

/* Any command: sends length data bytes; data, at most maximum bytes into
 * buffer (buffer may be null with maximum 0). */
KVSDK_API int ExecuteCommand(int handle, int command, const unsigned char *data, int length,
                             unsigned char *buffer, int maximum);

/* ---- Whole-file copies --------------------------------------------------- *
 * Both move the file in blocks of 1024 bytes on the calling thread. A failed
 * block is tried again after setting the device file position back to the
 * last good offset; more than five failures on one block (failed block and
 * position commands together) abort the copy. The device file is closed on
 * every path after it was opened. After -1 the link's last error is that of
 * the last failed command (unchanged when a local file failed). No other file
 * command may run on the link meanwhile. */

/* Copies the device file device_name into local_path: 0 copied, -1 failed.
 * The data goes into a new file in local_path's folder that replaces
 * local_path only when the whole file arrived, so a failed copy leaves an
 * existing local_path as it was and no partial file behind. A symbolic link
 * at local_path is followed. An existing local_path that is no regular file
 * (a device node, a FIFO) is written into in place and never replaced; a
 * FIFO without a reader fails the copy with ENXIO. */
KVSDK_API int CopyFileFromDevice(int handle, const char *device_name, const char *local_path);

/* Copies local_path into the device file device_name and gives it the local
 * file's modification time: 0 copied, -1 failed. Nothing is started when
 * the local file cannot be opened or its time cannot be expressed in local
 * time. An aborted copy deletes the partial device file. */
KVSDK_API int CopyFileToDevice(int handle, const char *local_path, const char *device_name);

/* How a copy ended, for callers that tell the user why. */
enum {
    KV_COPY_DONE = 0,
    KV_COPY_LOCAL_FILE = 1,  /* the local file could not be created, opened, read or
                                written: system_error holds the errno */
    KV_COPY_LOCAL_TIME = 2,  /* the local modification time has no local-time text */
    KV_COPY_DEVICE_OPEN = 3, /* the device did not open its file: see the last error */
    KV_COPY_TRANSFER = 4,    /* a block failed more than five times: see the last error */
    KV_COPY_STOPPED = 5      /* the progress callback asked to stop */
};
typedef struct KVCopyOutcome {
    int result;                /* KV_COPY_... */
    int system_error;          /* errno for KV_COPY_LOCAL_FILE, else 0 */
    unsigned long long bytes;  /* bytes moved before the copy ended */
} KVCopyOutcome;

/* Called on the copying thread after every good block with the bytes moved
 * so far. Return 0 to stop: the copy then ends like an aborted one. */
typedef int (*KVCopyProgress)(unsigned long long bytes_done, void *user);

/* CopyFileFromDevice and CopyFileToDevice with a progress callback and the
 * outcome. progress and outcome may be null; 0 copied, -1 failed. */
KVSDK_API int CopyFileFromDeviceEx(int handle, const char *device_name, const char *local_path,
                                   KVCopyProgress progress, void *user, KVCopyOutcome *outcome);
KVSDK_API int CopyFileToDeviceEx(int handle, const char *local_path, const char *device_name,
                                 KVCopyProgress progress, void *user, KVCopyOutcome *outcome);

#ifdef __cplusplus
}
#endif

#endif /* KVSDK_H */
