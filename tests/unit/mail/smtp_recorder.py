"""SMTP server for the mail tests: records what a client says and keeps
every message it accepts, so a test can read them back from a folder.

    python3 smtp_recorder.py FOLDER [--refuse ADDRESS]... [--login USER PASSWORD]
                             [--starttls CERT KEY]

Listens on 127.0.0.1 on a port the system picks and writes that port into
FOLDER/port once it accepts connections. Until SIGTERM it appends one line per
event to FOLDER/events: the connection's number, the command and its argument
("1 CONNECT", "1 EHLO host", "1 RCPT-REFUSED <a@b>", "1 QUIT", "1 CLOSE").
Message n (from 1) is kept as FOLDER/message-n.eml (the data as received),
message-n.envelope (the MAIL FROM address, then one line per recipient),
message-n.subject and message-n.body (decoded from the MIME transfer encoding,
line ends as LF). Recipients given with --refuse get a 550 reply; with
--login, AUTH is offered without TLS and only that login is accepted. With
--starttls, STARTTLS is offered with that certificate chain and key (PEM) and
required before anything but EHLO, NOOP and QUIT, and AUTH is offered and
accepted only over TLS ("1 STARTTLS" is recorded when the handshake is done).
"""

import argparse
import asyncio
import email
import email.policy
import logging
import os
import signal
import ssl
import warnings

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class Recorder:
    def __init__(self, folder, refused, login):
        self.folder = folder
        self.refused = set(refused)
        self.login = login
        self.connections = 0
        self.messages = 0

    def event(self, session, command, arg=""):
        line = f"{getattr(session, 'number', 0)} {command} {arg}".rstrip()
        with open(os.path.join(self.folder, "events"), "a", encoding="utf-8") as out:
            out.write(line + "\n")

    def keep(self, name, data):
        with open(os.path.join(self.folder, name), "wb") as out:
            out.write(data)

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        self.event(session, "EHLO", hostname)
        return responses

    async def handle_NOOP(self, server, session, envelope, arg):
        self.event(session, "NOOP")
        return "250 OK"

    async def handle_MAIL(self, server, session, envelope, address, options):
        self.event(session, "MAIL", f"<{address}>")
        envelope.mail_from = address
        envelope.mail_options.extend(options)
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, options):
        if address in self.refused:
            self.event(session, "RCPT-REFUSED", f"<{address}>")
            return "550 5.1.1 Recipient refused"
        self.event(session, "RCPT", f"<{address}>")
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.messages += 1
        n = self.messages
        self.event(session, "DATA", str(n))
        raw = envelope.original_content
        self.keep(f"message-{n}.eml", raw)
        lines = [envelope.mail_from] + list(envelope.rcpt_tos)
        self.keep(f"message-{n}.envelope", ("\n".join(lines) + "\n").encode("utf-8"))
        message = email.message_from_bytes(raw, policy=email.policy.default)
        self.keep(f"message-{n}.subject", str(message.get("Subject", "")).encode("utf-8"))
        body = message.get_payload(decode=True) or b""
        self.keep(f"message-{n}.body", body.replace(b"\r\n", b"\n"))
        return "250 OK queued"

    async def handle_QUIT(self, server, session, envelope):
        self.event(session, "QUIT")
        return "221 Bye"

    def authenticate(self, server, session, envelope, mechanism, auth_data):
        accepted = (
            isinstance(auth_data, LoginPassword)
            and (auth_data.login, auth_data.password) == self.login
        )
        self.event(session, "AUTH", f"{mechanism} {'accepted' if accepted else 'refused'}")
        return AuthResult(success=accepted, handled=False)


class RecordingSMTP(SMTP):
    def connection_made(self, transport):
        upgrading = getattr(self, "_original_transport", None) is not None
        number = getattr(getattr(self, "session", None), "number", 0)
        super().connection_made(transport)
        if upgrading:
            # The same connection, now over TLS, in a new session.
            self.session.number = number
            self.event_handler.event(self.session, "STARTTLS")
            return
        recorder = self.event_handler
        recorder.connections += 1
        self.session.number = recorder.connections
        recorder.event(self.session, "CONNECT")

    def connection_lost(self, error):
        self.event_handler.event(self.session, "CLOSE")
        super().connection_lost(error)


async def serve(args):
    login = None
    if args.login:
        login = (args.login[0].encode("utf-8"), args.login[1].encode("utf-8"))
    recorder = Recorder(args.folder, args.refuse, login)
    loop = asyncio.get_running_loop()

    tls = None
    if args.starttls:
        tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        tls.load_cert_chain(args.starttls[0], args.starttls[1])

    def factory():
        options = {"hostname": "localhost", "loop": loop}
        if login:
            options.update(authenticator=recorder.authenticate, auth_require_tls=bool(tls))
        if tls:
            options.update(tls_context=tls, require_starttls=True)
        return RecordingSMTP(recorder, **options)

    server = await loop.create_server(factory, host="127.0.0.1", port=0)
    port = server.sockets[0].getsockname()[1]
    temporary = os.path.join(args.folder, "port.tmp")
    with open(temporary, "w", encoding="ascii") as out:
        out.write(f"{port}\n")
    os.rename(temporary, os.path.join(args.folder, "port"))

    stop = asyncio.Event()
    loop.add_signal_handler(signal.SIGTERM, stop.set)
    loop.add_signal_handler(signal.SIGINT, stop.set)
    await stop.wait()
    server.close()


def main():
    # aiosmtpd warns about its own deprecated attributes; the tests read files.
    warnings.simplefilter("ignore", DeprecationWarning)
    # Refused handshakes are what some tests make happen; not worth a trace.
    logging.getLogger("mail.log").setLevel(logging.CRITICAL)
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folder")
    parser.add_argument("--refuse", action="append", default=[])
    parser.add_argument("--login", nargs=2, metavar=("USER", "PASSWORD"))
    parser.add_argument("--starttls", nargs=2, metavar=("CERT", "KEY"))
    asyncio.run(serve(parser.parse_args()))


if __name__ == "__main__":
    main()
