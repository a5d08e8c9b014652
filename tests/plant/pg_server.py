#!/usr/bin/env python3
"""The plant tests' PostgreSQL 15 server: one per test run, shared by its tests.

  pg_server.py start STATE   initdb and start a server on a free port of
                             127.0.0.1; write STATE (JSON) for the tests
  pg_server.py stop STATE    stop it (immediately) and remove its folder
  pg_server.py crash STATE   stop it hard, as a power cut would (-m immediate)
  pg_server.py restart STATE start it again on the same folder and port

As root the server runs as the unprivileged user `nobody` (PostgreSQL
refuses to run as root); no system service is used. The server's folder is
in the system's temporary folder, where that user may write.
"""
import json
import os
import pwd
import shutil
import socket
import subprocess
import sys
import tempfile

BIN = "/usr/lib/postgresql/15/bin"
ADMIN = "flashdesk_admin"
DATABASE = "plant"
# A station's role with the rights the README gives it, and one without any.
STATION = "flashdesk_station"
NO_RIGHTS = "flashdesk_nobody"
SCHEMA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "sql",
                      "plant-schema.sql")
STATION_RIGHTS = f"""
GRANT SELECT ON flashdesk_schema TO {STATION};
GRANT SELECT, UPDATE ON flashdesk_counter, flashdesk_serial_list TO {STATION};
GRANT INSERT, SELECT (attempt_id) ON flashdesk_attempt TO {STATION};
"""


def as_server_user(args):
    if os.geteuid() == 0:
        return ["runuser", "-u", "nobody", "--"] + args
    return args


def run(args, **kw):
    return subprocess.run(as_server_user(args), check=True, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, **kw)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def pg_ctl_start(state):
    options = f"-p {state['port']} -k {state['folder']} -c listen_addresses=127.0.0.1 -c fsync=on"
    run([f"{BIN}/pg_ctl", "-D", state["data"], "-l", state["folder"] + "/server.log",
         "-o", options, "-w", "-t", "60", "start"])


def psql(state, sql, database=DATABASE):
    env = dict(os.environ, PGPASSWORD=state["password"])
    subprocess.run(["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", "127.0.0.1",
                    "-p", str(state["port"]), "-U", ADMIN, "-d", database, "-c", sql],
                   check=True, env=env, stdout=subprocess.DEVNULL)


def connection(state, role=STATION, database=DATABASE, password=None):
    """The ODBC connection string of a role."""
    if password is None:
        password = {STATION: state["stationPassword"], NO_RIGHTS: state["noRightsPassword"],
                    ADMIN: state["password"]}[role]
    return (f"Driver=PostgreSQL Unicode;Server=127.0.0.1;Port={state['port']};"
            f"Database={database};Uid={role};Pwd={password}")


def start(path):
    folder = tempfile.mkdtemp(prefix="flashdesk-pg-")
    os.chmod(folder, 0o700)
    if os.geteuid() == 0:
        nobody = pwd.getpwnam("nobody")
        os.chown(folder, nobody.pw_uid, nobody.pw_gid)
    password = os.urandom(12).hex()
    state = {"folder": folder, "data": folder + "/data", "port": free_port(),
             "admin": ADMIN, "password": password, "database": DATABASE}
    pwfile = folder + "/pwfile"
    with open(pwfile, "w") as f:
        f.write(password + "\n")
    if os.geteuid() == 0:
        os.chown(pwfile, nobody.pw_uid, nobody.pw_gid)
    run([f"{BIN}/initdb", "-D", state["data"], "-U", ADMIN, "--auth=md5",
         f"--pwfile={pwfile}", "-E", "UTF8", "--locale=C"])
    os.unlink(pwfile)
    pg_ctl_start(state)
    env = dict(os.environ, PGPASSWORD=password)
    for database in (DATABASE, "empty"):
        subprocess.run(["createdb", "-h", "127.0.0.1", "-p", str(state["port"]), "-U", ADMIN,
                        database], check=True, env=env)
    state["stationPassword"] = os.urandom(12).hex()
    state["noRightsPassword"] = os.urandom(12).hex()
    psql(state, f"CREATE ROLE {STATION} LOGIN PASSWORD '{state['stationPassword']}';"
                f"CREATE ROLE {NO_RIGHTS} LOGIN PASSWORD '{state['noRightsPassword']}'")
    # The tables as a database administrator makes them: the schema file run by psql.
    subprocess.run(["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", "127.0.0.1",
                    "-p", str(state["port"]), "-U", ADMIN, "-d", DATABASE, "-f", SCHEMA],
                   check=True, env=env, stdout=subprocess.DEVNULL)
    psql(state, STATION_RIGHTS)
    state["station"] = connection(state)
    state["noRights"] = connection(state, NO_RIGHTS)
    state["admin"] = connection(state, ADMIN)
    state["emptyDatabase"] = connection(state, ADMIN, "empty")
    state["adminRole"] = ADMIN
    with open(path, "w") as f:
        json.dump(state, f)


def load(path):
    with open(path) as f:
        return json.load(f)


def stop(path):
    if not os.path.exists(path):
        return
    state = load(path)
    subprocess.run(as_server_user([f"{BIN}/pg_ctl", "-D", state["data"], "-m", "immediate",
                                   "-w", "stop"]),
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    shutil.rmtree(state["folder"], ignore_errors=True)
    os.unlink(path)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    command, path = sys.argv[1], sys.argv[2]
    if command == "start":
        stop(path)  # a server left by an earlier run that was cut short
        start(path)
    elif command == "stop":
        stop(path)
    elif command == "crash":
        state = load(path)
        run([f"{BIN}/pg_ctl", "-D", state["data"], "-m", "immediate", "-w", "stop"])
    elif command == "restart":
        pg_ctl_start(load(path))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
