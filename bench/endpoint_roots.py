# The scratch installation roots of the endpoint's requests, one per scenario
# (used by run_endpoint_bench.sh and make_road_order.sh):
#   python3 bench/endpoint_roots.py WORK STATE_DIR STORE_DIR TOKENS
import hashlib, json, os, sys, time
work, state, store, many = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
now = int(time.time())
def token(name, i):
    digest = hashlib.sha512(f"secret-{name}-{i}".encode()).hexdigest()
    return digest, {"name": name, "create_time": now - 100 - i, "expires_at": None,
                    "whitelist_ips": None, "acls": ["list-accts", "show-bandwidth"] if i % 3 else None}
def root(name, live_token=False, others=0, handshake=False):
    r = os.path.join(work, name)
    os.makedirs(os.path.join(r, state), mode=0o700)
    # The log directory an installation has: without it a revocation's
    # accounting line takes the failure road (a hundred refused names, a warning).
    os.makedirs(os.path.join(r, "var/log/corvinex"), mode=0o755)
    if handshake:
        with open(os.path.join(r, state, "connection.json"), "w") as f:
            json.dump({"token_name": "orbitdeck-connect", "server_guid": "5f0c9e1a-bench",
                       "account": "ops@example.test", "connected_at": now - 1000}, f)
    if live_token or others:
        tokens = dict(token(f"deploy-{i}", i) for i in range(others))
        if live_token:
            d, rec = token("orbitdeck-connect", -1)
            tokens[d] = rec
        os.makedirs(os.path.join(r, store), mode=0o700)
        # Written as the token store's writer writes it, 1 MiB a call: how a
        # file was written decides how the kernel caches it, and so what
        # reading it costs (json.dump's 8 KiB writes make a 2.5 MB file
        # some 10% dearer to read).
        text = json.dumps({"tokens": tokens}, separators=(",", ":")).encode()
        with open(os.path.join(r, store, "root.json"), "wb", buffering=0) as f:
            for at in range(0, len(text), 1 << 20):
                f.write(text[at:at + (1 << 20)])
root("plain")
root("state", handshake=True)
root("token", live_token=True)
root("token-many", live_token=True, others=many - 1)
root("disconnect", live_token=True, handshake=True)
root("disconnect-many", live_token=True, handshake=True, others=many - 1)
