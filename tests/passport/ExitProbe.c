/* Ends its process with sessions open while results keep arriving: opens both simulated sensors,
   starts continuous measurements, reads one result of each and returns from main. In the
   "reading" mode the second sensor measures nothing, and another thread waits in viRead on it
   while main returns. In the "refused" mode a thread writes a command without a time-out, the
   sensor refuses it and never acknowledges it, and main returns while that write waits.
   The VISA library is loaded at run time, so that the "unload" mode can unload it first; the
   "atexit" mode closes the resource manager from an exit handler registered before the library
   was loaded, which therefore runs after the passport's detach. The "late" mode measures, reads
   the error queue and the operation status and clears the device, and does all of it again from
   an exit handler registered before the first of them, which therefore runs after the objects
   that these calls built on first use would be destroyed, but before the passport's detach. In
   the "calling" mode another thread keeps calling on a session, and opening and closing another,
   while main returns. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "visahost/include/visa.h"

#if defined(_WIN32)
#include <windows.h>
#define startThread(function, argument) CloseHandle(CreateThread(NULL, 0, function, argument, 0, NULL))
#define THREAD_RESULT DWORD WINAPI
#define parkThread() Sleep(INFINITE)
#define LIBRARY "visa64.dll"
#define SENSOR_LIBRARY "PmxControl2_64.dll"
#define loadLibrary(name) ((void*)LoadLibraryA(name))
#define symbol(library, name) ((void*)GetProcAddress((HMODULE)(library), name))
#define unloadLibrary(library) FreeLibrary((HMODULE)(library))
#else
#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>
#define THREAD_RESULT void*
#define parkThread() pause()
static void startThread(void* (*function)(void*), void* argument)
{
    pthread_t thread;
    if (pthread_create(&thread, NULL, function, argument) == 0) {
        pthread_detach(thread);
    }
}
#define LIBRARY "./libvisa.so"
#define SENSOR_LIBRARY "libPmxControl2_64.so.2"
#define loadLibrary(name) dlopen(name, RTLD_NOW | RTLD_LOCAL)
#define symbol(library, name) dlsym(library, name)
#define unloadLibrary(library) dlclose(library)
#endif

typedef ViStatus(_VI_FUNC* TOpenDefaultRM)(ViPSession);
typedef ViStatus(_VI_FUNC* TOpen)(ViSession, ViConstRsrc, ViAccessMode, ViUInt32, ViPSession);
typedef ViStatus(_VI_FUNC* TWrite)(ViSession, ViConstBuf, ViUInt32, ViPUInt32);
typedef ViStatus(_VI_FUNC* TRead)(ViSession, ViPBuf, ViUInt32, ViPUInt32);
typedef ViStatus(_VI_FUNC* TClose)(ViObject);
typedef ViStatus(_VI_FUNC* TSetAttribute)(ViObject, ViAttr, ViAttrState);
typedef ViStatus(_VI_FUNC* TClear)(ViSession);
typedef ViStatus(_VI_FUNC* TReadSTB)(ViSession, ViPUInt16);
typedef ViStatus(_VI_FUNC* TFlush)(ViSession, ViUInt16);
/* The simulated sensor library's controls, from the instance the passport loaded. */
typedef int32_t (*TSetAutoAck)(int32_t);
typedef int32_t (*TReportError)(const char*, int32_t);
typedef int32_t (*TGetLastCommand)(const char*, char*, int32_t, int32_t*);

static TOpen s_pfOpen;
static TClose s_pfClose;
static ViSession s_nRm = VI_NULL;

static TRead s_pfRead;
static TWrite s_pfWrite;

/* LeakSanitizer's final check stops every thread, and cannot stop one that holds thread-local
   storage of a module loaded at run time (its tracer crashes). The "reading" and "refused" modes
   leave such a thread at exit, so they run without the leak check; the address checks stay. */
static int s_bThreadLeft;
int __lsan_is_turned_off(void)
{
    return s_bThreadLeft;
}

/* The thread stays once its read has ended: the process's exit ends it. */
static THREAD_RESULT waitInRead(void* session)
{
    ViByte answer[256];
    ViUInt32 count = 0;
    s_pfRead((ViSession)(size_t)session, answer, sizeof answer, &count);
    for (;;) {
        parkThread();
    }
    return 0;
}

/* Calls that find their object anew each time, and opens and closes of another session, while
   main returns; the process's exit ends the thread. */
static TReadSTB s_pfReadSTB;
static int s_nCallsMade;
static THREAD_RESULT keepCalling(void* session)
{
    ViUInt16 status = 0;
    for (;;) {
        ViSession other = VI_NULL;
        s_pfReadSTB((ViSession)(size_t)session, &status);
        if (s_pfOpen(s_nRm, "LBPMX::0x009a::100001::INSTR", VI_NULL, 0, &other) == VI_SUCCESS) {
            s_pfReadSTB(other, &status);
            s_pfClose(other);
        }
        __atomic_add_fetch(&s_nCallsMade, 1, __ATOMIC_SEQ_CST);
    }
    return 0;
}

/* The thread stays once its write has ended, as the reader does. */
static THREAD_RESULT waitInWrite(void* session)
{
    s_pfWrite((ViSession)(size_t)session, (ViConstBuf) "*RST", 4, VI_NULL);
    for (;;) {
        parkThread();
    }
    return 0;
}

/* Starts a write of "*RST" on the first sensor with no time-out and no acknowledgement, and has
   the sensor refuse it once it is sent. Answers 0 on success. */
static int startRefusedWrite(void* library)
{
    TSetAttribute pfSetAttribute = (TSetAttribute)symbol(library, "viSetAttribute");
    void* sensor = loadLibrary(SENSOR_LIBRARY);
    TSetAutoAck pfSetAutoAck;
    TReportError pfReportError;
    TGetLastCommand pfGetLastCommand;
    ViSession session = VI_NULL;
    char command[64] = "";
    int32_t timeout = 0;
    time_t deadline = time(NULL) + 60;
    if (pfSetAttribute == NULL || sensor == NULL) {
        return 7;
    }
    pfSetAutoAck = (TSetAutoAck)symbol(sensor, "PmxSimSetAutoAck");
    pfReportError = (TReportError)symbol(sensor, "PmxSimReportError");
    pfGetLastCommand = (TGetLastCommand)symbol(sensor, "PmxSimGetLastCommand");
    if (pfSetAutoAck == NULL || pfReportError == NULL || pfGetLastCommand == NULL ||
        s_pfOpen(s_nRm, "LBPMX::0x0003::100000::INSTR", VI_NULL, 0, &session) != VI_SUCCESS ||
        pfSetAttribute(session, VI_ATTR_TMO_VALUE, VI_TMO_INFINITE) != VI_SUCCESS || pfSetAutoAck(0) != 0) {
        return 8;
    }
    startThread(waitInWrite, (void*)(size_t)session);
    /* The error must come after the command was sent: one before belongs to no command. */
    while (pfGetLastCommand("100000", command, sizeof command, &timeout) != 0 || strcmp(command, "*rst") != 0) {
        if (time(NULL) > deadline) {
            return 9;
        }
    }
    return pfReportError("100000", 0x1234) == 0 ? 0 : 10;
}

static TClear s_pfClear;
static ViSession s_nLateSession = VI_NULL;

/* Answers 0 when every call succeeded, else the number of the first that failed. */
static int measureQueryAndClear(ViSession session)
{
    static const char* const COMMANDS[3] = {"MEAS?", "SYST:ERR?", "STAT:OPER:COND?"};
    ViByte answer[256];
    ViUInt32 count = 0;
    int i;
    for (i = 0; i < 3; ++i) {
        if (s_pfWrite(session, (ViConstBuf)COMMANDS[i], (ViUInt32)strlen(COMMANDS[i]), VI_NULL) != VI_SUCCESS ||
            s_pfRead(session, answer, sizeof answer, &count) != VI_SUCCESS) {
            return i + 1;
        }
    }
    return s_pfClear(session) == VI_SUCCESS ? 0 : 4;
}

static void measureLate(void)
{
    int failed = measureQueryAndClear(s_nLateSession);
    if (failed != 0) {
        fprintf(stderr, "call %d failed in the exit handler\n", failed);
        _Exit(11);
    }
}

static void closeResourceManager(void)
{
    if (s_nRm != VI_NULL) {
        s_pfClose(s_nRm);
    }
}

int main(int argc, char** argv)
{
    static const char* const RESOURCES[2] = {"LBPMX::0x0003::100000::INSTR", "LBPMX::0x009a::100001::INSTR"};
    const char* mode = argc > 1 ? argv[1] : "exit";
    void* library;
    TOpenDefaultRM pfOpenDefaultRM;
    TOpen pfOpen;
    TWrite pfWrite;
    TRead pfRead;
    TFlush pfFlush;
    int sensors = 2;
    int i;

    if (strcmp(mode, "atexit") == 0) {
        atexit(closeResourceManager);
    }
    library = loadLibrary(LIBRARY);
    if (library == NULL) {
        fprintf(stderr, "cannot load %s\n", LIBRARY);
        return 2;
    }
    pfOpenDefaultRM = (TOpenDefaultRM)symbol(library, "viOpenDefaultRM");
    pfOpen = (TOpen)symbol(library, "viOpen");
    pfWrite = (TWrite)symbol(library, "viWrite");
    pfRead = (TRead)symbol(library, "viRead");
    pfFlush = (TFlush)symbol(library, "viFlush");
    s_pfClose = (TClose)symbol(library, "viClose");
    s_pfClear = (TClear)symbol(library, "viClear");
    s_pfReadSTB = (TReadSTB)symbol(library, "viReadSTB");
    if (pfOpenDefaultRM == NULL || pfOpen == NULL || pfWrite == NULL || pfRead == NULL || pfFlush == NULL ||
        s_pfClose == NULL || s_pfClear == NULL || pfOpenDefaultRM(&s_nRm) != VI_SUCCESS) {
        return 3;
    }
    s_pfOpen = pfOpen;
    s_pfRead = pfRead;
    s_pfWrite = pfWrite;
    s_bThreadLeft = strcmp(mode, "reading") == 0 || strcmp(mode, "refused") == 0 || strcmp(mode, "calling") == 0;
    if (strcmp(mode, "reading") == 0) {
        ViSession session = VI_NULL;
        if (pfOpen(s_nRm, RESOURCES[1], VI_NULL, 0, &session) != VI_SUCCESS) {
            return 6;
        }
        startThread(waitInRead, (void*)(size_t)session);
        sensors = 1;
    }
    if (strcmp(mode, "refused") == 0) {
        return startRefusedWrite(library);
    }
    if (strcmp(mode, "calling") == 0) {
        ViSession session = VI_NULL;
        if (pfOpen(s_nRm, RESOURCES[0], VI_NULL, 0, &session) != VI_SUCCESS) {
            return 6;
        }
        startThread(keepCalling, (void*)(size_t)session);
        while (__atomic_load_n(&s_nCallsMade, __ATOMIC_SEQ_CST) < 20) { }
        return 0;
    }
    if (strcmp(mode, "late") == 0) {
        if (pfOpen(s_nRm, RESOURCES[0], VI_NULL, 0, &s_nLateSession) != VI_SUCCESS) {
            return 6;
        }
        atexit(measureLate);
        return measureQueryAndClear(s_nLateSession) == 0 ? 0 : 12;
    }
    for (i = 0; i < sensors; ++i) {
        ViSession session = VI_NULL;
        ViByte answer[256];
        ViUInt32 count = 0;
        if (pfOpen(s_nRm, RESOURCES[i], VI_NULL, 0, &session) != VI_SUCCESS ||
            pfWrite(session, (ViConstBuf) "INIT:CONT ON", 12, VI_NULL) != VI_SUCCESS ||
            pfWrite(session, (ViConstBuf) "FETCh?", 6, VI_NULL) != VI_SUCCESS) {
            return 4;
        }
        /* Waits for the first result (at most the session's time-out). */
        if (pfRead(session, answer, sizeof answer, &count) != VI_SUCCESS) {
            return 5;
        }
        /* Gives the session formatted-I/O buffers: the resource manager's close in the "atexit"
           mode looks through the runtime's list of them after its static objects are gone. */
        if (pfFlush(session, VI_WRITE_BUF) != VI_SUCCESS) {
            return 13;
        }
    }
    if (strcmp(mode, "unload") == 0) {
        unloadLibrary(library);
    }
    return 0;
}
