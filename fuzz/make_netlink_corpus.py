# Writes real kernel answers (sequence number 1) into the netlink fuzz corpus. Run as root inside
# a network namespace of its own: unshare -n python3 fuzz/make_netlink_corpus.py fuzz/corpus/netlink_fuzz
import os, socket, struct, subprocess, sys
out = sys.argv[1]
def sh(*a): subprocess.run(a, check=True)
sh('ip','link','set','lo','up')
sh('ip','link','add','d0','type','veth','peer','name','d1'); sh('ip','link','set','d0','up'); sh('ip','link','set','d1','up')
sh('ip','addr','add','10.1.0.1/24','dev','d0'); sh('ip','-6','addr','add','fd00::1/64','dev','d0','nodad')
sh('ip','route','add','10.9.0.0/16','nexthop','via','10.1.0.2','dev','d0','nexthop','via','10.1.0.3','dev','d0')
sh('ip','route','add','default','via','10.1.0.254','dev','d0','metric','50')
sh('ip','-6','route','add','fd09::/48','via','fd00::2','dev','d0')
NLM_F_REQUEST, NLM_F_ACK, NLM_F_DUMP = 1, 4, 0x300
def talk(proto, msgtype, flags, body, name, once=False):
    s = socket.socket(socket.AF_NETLINK, socket.SOCK_RAW, proto)
    s.bind((0, 0))
    s.send(struct.pack('=IHHII', 16 + len(body), msgtype, NLM_F_REQUEST | flags, 1, 0) + body)
    i = 0
    while True:
        d = s.recv(65536)
        with open(f'{out}/{name}-{i}', 'wb') as f: f.write(d)
        i += 1
        # stop at NLMSG_DONE or NLMSG_ERROR in this datagram
        off, end = 0, False
        while off + 16 <= len(d):
            ln, t = struct.unpack_from('=IH', d, off)
            if t in (2, 3): end = True
            off += (ln + 3) & ~3
            if ln < 16: break
        if end or once: return  # a lookup of one socket is answered in one message
RTM_GETROUTE, RTM_GETADDR = 26, 22
talk(socket.NETLINK_ROUTE, RTM_GETROUTE, NLM_F_DUMP, struct.pack('=BBBBBBBBI', 0, 0, 0, 0, 0, 0, 0, 0, 0), 'routes')
talk(socket.NETLINK_ROUTE, RTM_GETADDR, NLM_F_DUMP, struct.pack('=BBBBI', 0, 0, 0, 0, 0), 'addresses')
# a route added with an acknowledgement, and one refused (it exists already)
RTM_NEWROUTE = 24
def rta(t, data): return struct.pack('=HH', 4 + len(data), t) + data + b'\0' * ((4 - len(data) % 4) % 4)
rt = struct.pack('=BBBBBBBBI', 2, 16, 0, 0, 254, 4, 0, 1, 0) + rta(1, bytes([10, 8, 0, 0])) + rta(4, struct.pack('=I', socket.if_nametoindex('d0')))
talk(socket.NETLINK_ROUTE, RTM_NEWROUTE, NLM_F_ACK | 0x400 | 0x200, rt, 'route-added')
talk(socket.NETLINK_ROUTE, RTM_NEWROUTE, NLM_F_ACK | 0x400 | 0x200, rt, 'route-refused')
# the owner of a loopback connection 127.0.0.1:40000 -> 127.0.0.1:8765
srv = socket.socket(); srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1); srv.bind(('127.0.0.1', 8765)); srv.listen()
cli = socket.socket(); cli.bind(('127.0.0.1', 40000)); cli.connect(('127.0.0.1', 8765)); conn, _ = srv.accept()
def diag(sport, dport, name):
    ip = socket.inet_aton('127.0.0.1') + b'\0' * 12
    idr = struct.pack('!HH', sport, dport) + ip + ip + struct.pack('=III', 0, 0xffffffff, 0xffffffff)
    req = struct.pack('=BBBBI', socket.AF_INET, socket.IPPROTO_TCP, 0, 0, 0xffffffff) + idr
    talk(4, 20, 0, req, name, once=True)  # NETLINK_SOCK_DIAG, SOCK_DIAG_BY_FAMILY
diag(40000, 8765, 'diag-owner')
