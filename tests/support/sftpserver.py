#!/usr/bin/env python3
"""A small scripted SSH/SFTP server for tests (paramiko): password or
keyboard-interactive logins for one user, files served from --root.

Prints "PORT <n>" once it listens on 127.0.0.1, "AUTH <user>" whenever a
client first names its user and "LOGIN <user>" for each password it sends;
serves until killed.

Faults for the client's failure paths: the file "fault" in --control, read
when it matters, holds one of
  drop-read N       the connections are cut when a read reaches byte N of a file
                    (all of them, as when the network goes: a client may hold two)
  drop-write N      the same for a write
  short-read N      every read answers at most N bytes (the client must ask again for the rest)
  fail-read N       a read that reaches byte N of a file is refused (a failure status)
  long-read         every read answers one byte more than was asked (a broken server)
  stall-handshake   after the key exchange, the service request is never answered
  stall-auth        the first login request is never answered
  no-fsetstat       attributes cannot be set through an open file (as paramiko's own default)
  other-hostkey     connections made from now on are shown a new host key
  stat-short N      a file's stat says N bytes fewer than it holds (as a file that grew since)
  fstat-size N      an open file's attributes say it holds N bytes (as a server that writes at the close)
  room N            the server offers statvfs@openssh.com and tells N bytes free (of a terabyte)
  path-names        a listing also names "../escape.txt" (a file) and "up/../../x" (a folder), as a hostile server
Opening a file whose name starts with "denied" is refused (permission denied)."""
import argparse
import os
import socket
import sys
import threading

import paramiko
from paramiko.auth_handler import AuthHandler
from paramiko.common import MSG_SERVICE_REQUEST
from paramiko.message import Message
from paramiko.sftp import CMD_EXTENDED, CMD_EXTENDED_REPLY, CMD_INIT, CMD_VERSION
from paramiko import SFTPAttributes, SFTPHandle, SFTPServer, SFTPServerInterface
from paramiko.sftp import SFTP_FAILURE, SFTP_NO_SUCH_FILE, SFTP_OK, SFTP_OP_UNSUPPORTED, SFTP_PERMISSION_DENIED


def status_of(err):
    if isinstance(err, FileNotFoundError):
        return SFTP_NO_SUCH_FILE
    if isinstance(err, PermissionError):
        return SFTP_PERMISSION_DENIED
    return SFTPServer.convert_errno(err.errno) if getattr(err, "errno", None) else SFTP_FAILURE


CONTROL = None


def fault():
    try:
        with open(os.path.join(CONTROL, "fault")) as f:
            words = f.read().split()
    except (OSError, TypeError):
        return None, 0
    if not words:
        return None, 0
    return words[0], int(words[1]) if len(words) > 1 else 0


def stall_forever():
    threading.Event().wait()


SERVERS = []
SERVERS_LOCK = threading.Lock()


def cut(_server):
    # Requests that arrived before the cut are answered no more, as on a
    # connection that is really gone.
    with SERVERS_LOCK:
        servers = list(SERVERS)
        SERVERS.clear()
    for server in servers:
        server.cut = True
        try:
            server.conn.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        server.conn.close()


_service_request = AuthHandler._server_handler_table[MSG_SERVICE_REQUEST]


def service_request(handler, m):
    if fault()[0] == "stall-handshake":
        stall_forever()
    return _service_request(handler, m)


AuthHandler._server_handler_table[MSG_SERVICE_REQUEST] = service_request


_send_server_version = SFTPServer._send_server_version
_process = SFTPServer._process


def send_server_version(self):
    if fault()[0] != "room":
        return _send_server_version(self)
    t, data = self._read_packet()
    if t != CMD_INIT:
        raise EOFError()
    msg = Message()
    msg.add_int(3)
    msg.add("check-file", "md5,sha1", "statvfs@openssh.com", "2")
    self._send_packet(CMD_VERSION, msg)
    return 3


def process(self, t, request_number, msg):
    kind, room = fault()
    if t == CMD_EXTENDED and kind == "room":
        start = msg.packet.tell()
        if msg.get_text() == "statvfs@openssh.com":
            msg.get_text()
            reply = Message()
            reply.add_int(request_number)
            # bsize, frsize, blocks, bfree, bavail, files, ffree, favail, fsid, flag, namemax
            for value in (1, 1, 1 << 40, room, room, 1000, 1000, 1000, 1, 0, 255):
                reply.add_int64(value)
            self._send_packet(CMD_EXTENDED_REPLY, reply)
            return
        msg.packet.seek(start)
    return _process(self, t, request_number, msg)


SFTPServer._send_server_version = send_server_version
SFTPServer._process = process


class Handle(SFTPHandle):
    owner = None

    def read(self, offset, length):
        kind, limit = fault()
        if self.owner.cut:
            return SFTP_FAILURE
        if kind == "drop-read" and offset + length > limit:
            cut(self.owner)
            return SFTP_FAILURE
        if kind == "fail-read" and offset + length > limit:
            return SFTP_FAILURE
        if kind == "short-read":
            length = min(length, limit)
        if kind == "long-read":
            length += 1
        return super().read(offset, length)

    def chattr(self, attr):
        if fault()[0] == "no-fsetstat":
            return SFTP_OP_UNSUPPORTED
        try:
            SFTPServer.set_file_attr(self.filename, attr)
        except OSError as err:
            return status_of(err)
        return SFTP_OK

    def write(self, offset, data):
        kind, limit = fault()
        if self.owner.cut:
            return SFTP_FAILURE
        if kind == "drop-write" and offset + len(data) > limit:
            cut(self.owner)
            return SFTP_FAILURE
        return super().write(offset, data)

    def stat(self):
        kind, size = fault()
        if kind == "fstat-size":
            attrs = SFTPAttributes()
            attrs.st_size = size
            return attrs
        try:
            return SFTPAttributes.from_stat(os.fstat(self.readfile.fileno() if hasattr(self, "readfile")
                                                     else self.writefile.fileno()))
        except OSError as err:
            return status_of(err)


class Files(SFTPServerInterface):
    root = "/"

    def __init__(self, server, *args, **kwargs):
        super().__init__(server, *args, **kwargs)
        self.owner = server

    def _local(self, path):
        path = os.path.normpath("/" + path.decode("utf-8", "surrogateescape") if isinstance(path, bytes) else "/" + path)
        return os.path.join(self.root, path.lstrip("/"))

    def canonicalize(self, path):
        # normpath keeps a leading "//": one slash is what a server answers.
        return os.path.normpath("/" + path.lstrip("/")) if path not in (".", "") else "/"

    def list_folder(self, path):
        try:
            local = self._local(path)
            out = []
            for name in os.listdir(local):
                attr = SFTPAttributes.from_stat(os.lstat(os.path.join(local, name)))
                attr.filename = name
                out.append(attr)
            if fault()[0] == "path-names":
                for name, like in (("../escape.txt", __file__), ("up/../../x", local)):
                    attr = SFTPAttributes.from_stat(os.stat(like))
                    attr.filename = name
                    out.append(attr)
            return out
        except OSError as err:
            return status_of(err)

    def stat(self, path):
        try:
            attrs = SFTPAttributes.from_stat(os.stat(self._local(path)))
        except OSError as err:
            return status_of(err)
        kind, less = fault()
        if kind == "stat-short" and attrs.st_size is not None and not os.path.isdir(self._local(path)):
            attrs.st_size = max(0, attrs.st_size - less)
        return attrs

    def lstat(self, path):
        try:
            return SFTPAttributes.from_stat(os.lstat(self._local(path)))
        except OSError as err:
            return status_of(err)

    def open(self, path, flags, attr):
        if os.path.basename(self._local(path)).startswith("denied"):
            return SFTP_PERMISSION_DENIED
        try:
            fd = os.open(self._local(path), flags, 0o644)
            mode = "wb" if flags & os.O_WRONLY else ("r+b" if flags & os.O_RDWR else "rb")
            f = os.fdopen(fd, mode)
        except OSError as err:
            return status_of(err)
        h = Handle(flags)
        h.owner = self.owner
        h.filename = self._local(path)
        if "r" in mode or "+" in mode:
            h.readfile = f
        if "w" in mode or "+" in mode:
            h.writefile = f
        return h

    def chattr(self, path, attr):
        try:
            SFTPServer.set_file_attr(self._local(path), attr)
        except OSError as err:
            return status_of(err)
        return SFTP_OK

    def remove(self, path):
        try:
            os.remove(self._local(path))
        except OSError as err:
            return status_of(err)
        return SFTP_OK

    def rename(self, old, new):
        try:
            os.rename(self._local(old), self._local(new))
        except OSError as err:
            return status_of(err)
        return SFTP_OK

    def mkdir(self, path, attr):
        try:
            os.mkdir(self._local(path))
        except OSError as err:
            return status_of(err)
        return SFTP_OK

    def rmdir(self, path):
        try:
            os.rmdir(self._local(path))
        except OSError as err:
            return status_of(err)
        return SFTP_OK


class Server(paramiko.ServerInterface):
    def __init__(self, args, conn):
        self.args = args
        self.conn = conn
        self.cut = False
        with SERVERS_LOCK:
            SERVERS.append(self)

    def get_allowed_auths(self, username):
        print("AUTH %s" % username, flush=True)
        if fault()[0] == "stall-auth":
            stall_forever()
        return "keyboard-interactive" if self.args.mode == "kbd" else "password"

    def check_auth_password(self, username, password):
        print("LOGIN %s" % username, flush=True)
        if self.args.mode == "password" and username == self.args.user and password == self.args.password:
            return paramiko.AUTH_SUCCESSFUL
        return paramiko.AUTH_FAILED

    def check_auth_interactive(self, username, submethods):
        if self.args.mode != "kbd":
            return paramiko.AUTH_FAILED
        query = paramiko.InteractiveQuery("Two steps", "Answer both questions")
        query.add_prompt("Password: ", False)
        query.add_prompt("Favourite colour: ", True)
        return query

    def check_auth_interactive_response(self, responses):
        if list(responses) == [self.args.password, "blue"]:
            return paramiko.AUTH_SUCCESSFUL
        return paramiko.AUTH_FAILED

    def check_channel_request(self, kind, chanid):
        return paramiko.OPEN_SUCCEEDED if kind == "session" else paramiko.OPEN_FAILED_ADMINISTRATIVELY_PROHIBITED


def serve(conn, args, key):
    transport = paramiko.Transport(conn)
    if fault()[0] == "other-hostkey":
        key = paramiko.ECDSAKey.generate()
    transport.add_server_key(key)
    transport.set_subsystem_handler("sftp", SFTPServer, Files)
    try:
        transport.start_server(server=Server(args, conn))
        while transport.is_active():
            transport.join(1)
    except Exception:
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--hostkey", required=True)
    parser.add_argument("--mode", choices=["password", "kbd"], default="password")
    parser.add_argument("--user", default="tester")
    parser.add_argument("--password", default="secret")
    parser.add_argument("--control")
    args = parser.parse_args()
    global CONTROL
    CONTROL = args.control
    Files.root = args.root
    key = paramiko.Ed25519Key.from_private_key_file(args.hostkey)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print("PORT %d" % listener.getsockname()[1], flush=True)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn, args, key), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
