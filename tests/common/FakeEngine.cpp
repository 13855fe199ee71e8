/*
 * Holds a Python program as text and writes it out as an executable. The program accepts one
 * loopback connection and exchanges JSON objects, one a line. It collects bytes until a newline,
 * so a command may arrive in pieces or together with others, and logs each line before acting on
 * it. In a normal job, start keeps the arguments and each progress request adds 0.25, so the
 * fourth reports 1.0 and completion. The quit command or a closed connection ends the program.
 */
#include "common/FakeEngine.h"

namespace
{
// The stems are written before the completing reply is sent, so a client may read them as soon as
// it sees completed. Progress is not reset by start: a second job on the same connection completes
// at its first progress request. In odd_progress the three odd replies come first and add nothing,
// so the seventh request completes. In foreign_listener a second copy takes the port while the
// launched process only sleeps. The raw string keeps backslashes for Python, and the #! must stay
// its very first characters.
const char* script = R"PY(#!/usr/bin/python3.11
import json, math, os, resource, signal, socket, struct, subprocess, sys, time, wave

mode = os.environ.get("FAKE_ENGINE_MODE", "complete")
log_path = os.environ.get("FAKE_ENGINE_LOG", "/dev/null")
port = int(sys.argv[1])
print("fake engine", mode, "on port", port, flush=True)

if mode == "no_listen":
    sys.stderr.write("engine failed before listening: \u00e9\n")
    sys.exit(2)
if mode == "sleep":
    time.sleep(60)
    sys.exit(0)
if mode == "foreign_listener":
    env = dict(os.environ, FAKE_ENGINE_MODE="complete")
    subprocess.Popen([sys.executable, sys.argv[0], str(port)], env=env,
                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, close_fds=True)
    time.sleep(60)
    sys.exit(0)

def write_stems(folder):
    for index, name in enumerate(["kick", "snare", "hh", "toms", "ride", "crash", "other"]):
        frames = b"".join(struct.pack("<hh", v, v) for v in
                          (int(8000 * math.sin(2 * math.pi * (200 + 300 * index) * i / 44100)) for i in range(22050)))
        with wave.open(os.path.join(folder, name + ".wav"), "wb") as w:
            w.setnchannels(2); w.setsampwidth(2); w.setframerate(44100)
            w.writeframes(frames)

server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", port))
server.listen(4)
conn, _ = server.accept()
args = []
progress = 0.0
buffer = b""
odd_replies = [{"progress": 1.5, "completed": False}, {"completed": False},
               {"progress": "half", "completed": False}]

def reply(obj):
    conn.sendall((json.dumps(obj) + "\n").encode())

while True:
    data = conn.recv(4096)
    if not data:
        break
    buffer += data
    while b"\n" in buffer:
        line, buffer = buffer.split(b"\n", 1)
        with open(log_path, "ab") as f:
            f.write(line + b"\n")
        if mode == "silent":
            continue
        command = json.loads(line).get("command")
        if command == "start":
            args = json.loads(line)["args"]
            if mode == "start_error":
                reply({"error": "bad arguments"})
                continue
            reply({"status": "started"})
            if mode == "die_after_start":
                time.sleep(0.2)
                os._exit(3)
        elif command == "progress":
            if mode == "hang_progress":
                continue
            if mode in ("crash", "killed"):
                # The engine's progress report is the last thing it says.
                print("Progress: 0.124335, completed: False", flush=True)
                resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
                os.kill(os.getpid(), signal.SIGSEGV if mode == "crash" else signal.SIGKILL)
            if mode == "job_failed":
                reply({"progress": 0.1, "completed": False, "error": "checkpoint missing"})
                continue
            if mode == "long_error":
                names = ", ".join("layers.%d.weight (checkpoint [96], model [64])" % i for i in range(600))
                reply({"progress": 0.1, "completed": False, "error": "checkpoint does not fit: " + names})
                continue
            if mode == "odd_progress" and odd_replies:
                reply(odd_replies.pop(0))
                continue
            if mode == "slow":
                reply({"progress": 0.1, "completed": False})
                continue
            progress = min(1.0, progress + 0.25)
            done = progress >= 1.0
            if done and mode != "no_stems":
                store = [a for a in args if a.startswith("--store_dir=")][0].split("=", 1)[1]
                write_stems(store)
            reply({"progress": progress, "completed": done})
        elif command == "ack_complete":
            reply({"status": "acknowledged"})
        elif command == "interrupt":
            time.sleep(0.2)
            reply({"status": "interrupted"})
        elif command == "quit":
            reply({"status": "quitting"})
            print("fake engine quits", flush=True)
            sys.exit(0)
print("fake engine: connection closed", flush=True)
)PY";
}

// The file name is fixed, so a second call with the same folder overwrites the first program and
// returns the same path. The behaviour is not written into the file: the mode is read from the
// environment when the program starts.
juce::File writeFakeEngine(const juce::File& folder)
{
    folder.createDirectory();
    const auto file = folder.getChildFile("enginehost");
    // Written without a byte order mark and with plain newlines, since either a mark or a carriage
    // return would spoil the #! line that the system uses to find Python.
    file.replaceWithText(script, false, false, "\n");
    file.setExecutePermission(true);
    return file;
}
