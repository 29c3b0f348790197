#!/usr/bin/python3
# A vesk written as a new user would write one from the contract alone, for race_soak's tests:
# a message waits in a file of its listener's, and whoever finds it reads it, prints it and
# deletes it; the listener looks every 50 ms. Nothing keeps the listener and a hook check from
# both reading the message before either has deleted it: a check-then-act claim, the fault this
# fake shows. With NEW_USER_VESK_CLAIM=rename it claims a message first by renaming it into a
# folder of claimed messages, which only one of them can do, and is correct.
import json
import os
import sys
import time
import uuid

ROOT = os.path.join(os.environ["ZEB_HOME"], "veskery")
POLL_SECONDS = 0.05
LIFETIME_SECONDS = 60


def write_whole(path, text):
    partial = "%s.%d.partial" % (path, os.getpid())
    with open(partial, "w") as out:
        out.write(text)
    os.rename(partial, path)


def take(inbox):
    """Prints the message waiting in inbox, if any, and removes it."""
    if os.environ.get("NEW_USER_VESK_CLAIM") == "rename":
        claimed = os.path.join(os.path.dirname(inbox), "claimed")
        os.makedirs(claimed, exist_ok=True)
        mine = os.path.join(claimed, str(os.getpid()))
        try:
            os.rename(inbox, mine)
        except FileNotFoundError:
            return
        inbox = mine
    try:
        with open(inbox) as message:
            text = message.read()
    except FileNotFoundError:
        return
    print(text, flush=True)
    try:
        os.remove(inbox)
    except FileNotFoundError:
        pass


def listen(name):
    folder = os.path.join(ROOT, name)
    os.makedirs(folder, exist_ok=True)
    write_whole(os.path.join(folder, "info.json"), json.dumps({"session_id": str(uuid.uuid4())}))
    give_up = time.monotonic() + LIFETIME_SECONDS
    while time.monotonic() < give_up and os.path.isdir(folder):
        if os.path.exists(os.path.join(folder, "stop")):
            write_whole(os.path.join(folder, "stopped"), "")
            return 0
        if os.path.exists(os.path.join(folder, "inbox")):
            take(os.path.join(folder, "inbox"))
        time.sleep(POLL_SECONDS)
    return 0


def send(name):
    write_whole(os.path.join(ROOT, name, "inbox"), sys.stdin.read().rstrip("\n"))
    return 0


def hook_check():
    session = json.loads(sys.stdin.read())["session_id"]
    for name in os.listdir(ROOT):
        try:
            with open(os.path.join(ROOT, name, "info.json")) as info:
                if json.load(info)["session_id"] != session:
                    continue
        except (FileNotFoundError, ValueError):
            continue
        take(os.path.join(ROOT, name, "inbox"))
    return 0


def stop(name):
    folder = os.path.join(ROOT, name)
    write_whole(os.path.join(folder, "stop"), "")
    give_up = time.monotonic() + 2
    while time.monotonic() < give_up and not os.path.exists(os.path.join(folder, "stopped")):
        time.sleep(0.01)
    return 0


def main(args):
    if len(args) == 6 and args[0] == "poll" and args[2:] == ["listen", "--setup",
                                                             "--pulse-interval", "10"]:
        return listen(args[1])
    if len(args) == 3 and args[0] == "send" and args[2] == "racesender":
        return send(args[1])
    if args == ["hook-check"]:
        return hook_check()
    if len(args) == 2 and args[0] == "stop":
        return stop(args[1])
    print("vesk: unknown command", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
