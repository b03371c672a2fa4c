"""The kvo_comm bundle's type catalog: the 45 types in type table order.

Each entry: (index, name, kind, digest, used length, alloc slop, manifest
size, second digest). Kind is "type" for records, "enum" for enumerations and
"flag" for the flag type. The type table, the type info records and the type
manifest are all generated from this one list; the enumerators and flags below
give both the library's tables and the public constants.
"""

BUNDLE = "kvo_comm"

TYPES = [
    (0, "timestamp", "type", "df3c9f979f0250729a6f112391dfbca9", 20, 12, 24, "5821e6d5d990b95d304db2c0367eeae8"),
    (1, "ozm_vstring", "type", "e791177628da8db4054da5e2c5a1798d", 24, 8, 24, "ccaa4c1b0c716025a3760865c0d57dfb"),
    (2, "ozm_aes_password_vstring", "type", "cebad3978c4fe1f34d88aae6f666fa4d", 32, 8, 32, "a06f514bcc6f1234fe932d252b62fab3"),
    (3, "ozm_aes_vstring", "type", "90c1483272878db994bfb0778f05d6b5", 32, 8, 32, "94912a3beaa1c778d216b785974d1ccd"),
    (4, "ozm_password_vstring", "type", "366b1c243234222d5e21e05795ef2223", 24, 8, 24, "40f2729a6fc223e6f2cd24751da18e4a"),
    (5, "ozm_username_vstring", "type", "d8b73dac9c3e3ee1f8847457206fb835", 24, 8, 24, "cc72ff871a520605c8aa7f63b12ef59c"),
    (6, "if_handle", "type", "439aa5104b860493dbf7ce63f9723ef7", 16, 8, 16, "da4c4ec541229b5a87f9d4be77f6e5d4"),
    (7, "acl_handle", "type", "1fae87d7fe0fc623da34441a83b0ff92", 24, 8, 24, "e8e35db6f619a62a0a061604dc658d1a"),
    (8, "kvo_handle_name", "type", "41c080696cba4e901bdb0b57704a6707", 24, 8, 24, "0ba45cea651bf9e6d72563ef41b67258"),
    (9, "if_name", "type", "badb34f45a9bf4be9ad3e27abd49359f", 24, 8, 24, "1fe131e9cc2d84868e0c2a93ac27b03f"),
    (10, "route_map_name", "type", "2bb22321181323a92c06441c626405a6", 24, 8, 24, "7b9189d78b98e16b142c72d9b4ad913f"),
    (11, "kvo_bytestr", "type", "45c611891c0df87c10f230eb543af4c1", 24, 8, 24, "8dddb6b0c271563d28a631c41a306e75"),
    (12, "acl_index", "type", "bda4c849bb2bef0bb181734bfa5116b5", 16, 8, 16, "6a3262c714180895120f5ac6adc02ca5"),
    (13, "en_address", "type", "ceae7b81d738d53a676825fdd17a2ea1", 17, 15, 24, "5fd9bcdf810fbb94aa2f612651ab6dfc"),
    (14, "time_second", "type", "5224327d6054df7e2c7dc4232a08a8ee", 20, 12, 24, "fe9262541c30fa38ed6a31dcf54ba97d"),
    (15, "addr_length", "type", "d6615fe773ba9af72414de9cbb1bb0fd", 16, 8, 16, "ffc6ecfbb0a4896f030d74f656c50fca"),
    (16, "ipv4_addr", "type", "3b58eeb5bda643afda409511087244ef", 16, 8, 16, "1603a404e0b7bef270f8698b9c880e93"),
    (17, "ipv6_addr", "type", "91777992a182317b458ab989701b07ae", 27, 13, 32, "4891473791c2b3fc642f3fce8fd28fd5"),
    (18, "ipv4_maddr", "type", "07711525576f6363576f9b384d1c0d3a", 19, 13, 24, "4e50f85a4c08f3b267cee8f7f501b0f9"),
    (19, "ipv6_maddr", "type", "fdf36f10e0d11586e7c8017791d5dd8f", 43, 13, 48, "104a15c6d2195167dd86ec0cfcf2f4ed"),
    (20, "ip_address", "type", "90c81dc89d8586184953580d8b3eb262", 88, 16, 88, "bc30a961b3cf1747a1c6ec3b0d977e63"),
    (21, "vrf_name", "type", "19a05306faba54b7fc5283872b54f012", 24, 8, 24, "1e595d42c470d90dbe0df593e47806e3"),
    (22, "vrf_info", "type", "e56ddebd59ae4334b55c724b9eea745d", 56, 8, 56, "c94f4d8f6fdbf7dd2e57d4020bf22234"),
    (23, "rg_name", "type", "3dcaf5439204a9363772c05470c308cf", 24, 8, 24, "e27193d40690610d9b06486765d534eb"),
    (24, "rg_info_new", "type", "9fabb97c51a8be651726539c9d840139", 48, 8, 48, "7e1bcc22b2ff5813c88e862ea22b1929"),
    (25, "stat_counters", "type", "75889926723a3cf0f4f743befc25e956", 32, 8, 32, "78689c08cb37940e1ccaf2d2cbfd931a"),
    (26, "ozm_binidx", "type", "b0a7034769cf56eda05e2ef737b4af11", 20, 12, 24, "bdd2e8d3d19e2a2e71017ec6751b21d7"),
    (27, "process_id", "enum", "80324f00132e6feaeda06c7346e3c648", 16, 0, 16, "0b34ed948e27b88240c7d85a806c0bb0"),
    (28, "pak_direction", "enum", "a772192398a57a2b24b5e4e2e885f273", 16, 0, 16, "2aba57f37f6b680c1f449adcee44efa6"),
    (29, "addr_type", "enum", "0be6f47186f6dbcd7477e5b0585f18b1", 16, 0, 16, "37ce8dd757849920bfea8f8002ce85d8"),
    (30, "ozm_boolean", "enum", "2003c03d8d46257c5490585709f6d4a9", 16, 0, 16, "98052dff03b1a14df7dd2c4b7b628cf3"),
    (31, "cfg_action", "enum", "6c468fd6505eb41053fe5e1cfbd7e80e", 16, 0, 16, "6763510e6ffe53ed440d3c75ca10f308"),
    (32, "ip_proto", "enum", "0d240759b4523b27dbb8a48583d8bf13", 16, 0, 16, "f25aa19d6a81b111b77ef3064bb4071b"),
    (33, "proto", "enum", "b0861d19d69733435fa90109504229ed", 16, 0, 16, "5da9e14832393062cecd9d4075a79b12"),
    (34, "proto_l4_l7", "enum", "120d06cdd47d7befac03cc0cb28afe08", 16, 0, 16, "18892d380bfe95debb46e40d9449293b"),
    (35, "link_type", "enum", "edd6625f0ec76bd1894bd9fc34cd9270", 16, 0, 16, "e33c3dbf294b3e65f479bfda2cefa876"),
    (36, "encap_type", "enum", "c0a636f4cf5cfe9ce4ac804e3af0c8bb", 16, 0, 16, "a5ffefed8d508537f3a8203a14eb372f"),
    (37, "stat_direction", "enum", "9c207a8f91d83d95e07603e9a76bf5eb", 16, 0, 16, "052ee1eeabd454d027bc29295b7050b7"),
    (38, "kvo_position", "enum", "bbd7433f1028a47f714d1431e317f739", 16, 0, 16, "4f1f6d14453544e8b82c97b93f55dc5f"),
    (39, "arch_type", "enum", "93a665ebb87cbfa92ddb4bc95ed477d4", 16, 0, 16, "67751cc4d83e50f4f1d918cbbe8a60d8"),
    (40, "upd_action", "enum", "63d4cfa424dbd828e040533b41ae3355", 16, 0, 16, "c35949d26ce3eb0c659c702cd199aebf"),
    (41, "ruk_obj_action", "enum", "09b0227f688ab698de01f1076b05c7cb", 16, 0, 16, "5da91e77bf96371b3c95802af197634c"),
    (42, "object_status", "enum", "0e4a78bb65ca2513be9dd3b8fa920b53", 16, 0, 16, "60c025b513029225f95c7a1924a95f33"),
    (43, "batch_state", "enum", "49dfe3d2885be8a029bfc6f41734b08c", 16, 0, 16, "18cdff71de44565883adac2b6fc4dc14"),
    (44, "channel_state", "flag", "47ae525f2f8f5d080627e4d981e2f364", 16, 8, 16, "088ec0ac78fcc3c3b8184b4882e43b11"),
]


class Type:
    __slots__ = ("index", "name", "kind", "digest", "used_length", "alloc_slop",
                 "manifest_size", "digest2")

    def __init__(self, row):
        (self.index, self.name, self.kind, self.digest, self.used_length,
         self.alloc_slop, self.manifest_size, self.digest2) = row

    @property
    def base_size(self):
        return self.used_length + self.alloc_slop


def types():
    return [Type(r) for r in TYPES]


def by_name():
    return {t.name: t for t in types()}


# ---- enumerators ----------------------------------------------------------
# Each enumeration's enumerators in declaration order (the order from_xml
# tries them). An enumerator's value is its position unless VALUES gives it;
# its XML form is the empty element <NAME/>. The library's tables
# (src/enum_tables.inc) and the public constants (kvo_comm/constants.h) are
# both generated from these lists.

_L4_L7 = """
UNKNOWN ICMP TCP UDP FTP TELNET SMTP HTTP TACACS DNS SQL_NET HTTPS TFTP GOPHER FINGER KERBEROS
POP2 POP3 SUNRPC MSRPC NNTP SNMP IMAP LDAP EXEC LOGIN SHELL MS_SQL SYBASE_SQL NFS LOTUSNOTE H323
CUSEEME REALMEDIA NETSHOW STREAMWORKS VDOLIVE SAP SIP MGCP RTSP SKINNY GTPV0 GTPV1 ECHO DISCARD
DAYTIME NETSTAT SSH TIME TACACS_DS BOOTPS BOOTPC DNSIX RTELNET IDENT SQLSERV NTP PWDGEN
QUELM_FNA QUELM_TNA QUELM_SYS NETBIOS_NS NETBIOS_DGM NETBIOS_SSN SQLSRV SNMPTRAP RSVD SEND XDMCP
BGP IRC QMTP IPX DBASE IMAP3 RSVP_TUNNEL HP_COLLECTOR HP_MANAGED_NODE HP_ALARM_MGR MICROSOFT_DS
CREATIVESERVER CREATIVEPARTNR APPLEQTC IGMPV3LITE ISAKMP BIFF WHO SYSLOG ROUTER NCP TIMED
IRC_SERV UUCP SYSLOG_CONN SSHELL LDAPS DHCP_FAILOVER MSEXCH_ROUTING ENTRUST_SVCS
ENTRUST_SVC_HANDLER QUELM_TDP WEBSTER GDOI ISCSI CDDBP FTPS TELNETS IMAPS IRCS POP3S SOCKS KAZAA
MS_SQL_M MS_SNA WINS ICA ORASRV RDB_DBS_DISP VQP ICABROWSER KERMIT RSVP_ENCAP L2TP PPTP
H323GATESTAT R_WINSOCK RADIUS HSRP NET8_CMAN ORACLE_EM_VP ORACLENAMES ORACLE QUELM_SVCS
QUELM_NET_MGMT STUN TR_RSRB DDNS_V3 ACE_SVR GIOP TTC IPASS CLP CITRIXIMACLIENT SMS CITRIX
REALSECURE LOTUSMTAP CIFS MS_DOTNETSTER TARANTELLA FCIP_PORT SSP ISCSI_TARGET MYSQL
MS_CLUSTER_NET LDAP_ADMIN 802_11_IAPP OEM_AGENT RTC_PM_PORT DBCONTROL_AGENT IPSEC_MSFT SIP_TLS
AIM PCANYWHEREDATA PCANYWHERESTAT X11 IRCU N2H2SERVER H323CALLSIGALT YMSGR MSNMSGR FTP_DATA
REALAUDIO_DATA VDOLIVE_DATA CUSEEME_DATA STREAMWORKS_DATA RPC_DATA MSRPC_DATA RCMD_DATA
H323_RTP_AUDIO H323_RTCP_AUDIO H323_RTP_VIDEO H323_RTCP_VIDEO H323_RTP_DATA H323_RTCP_DATA
SQLNET_DATA TFTP_DATA RTSP_DATA SIP_RTP_DATA SIP_RTCP_DATA MGCP_DATA SKINNY_DATA NETSHOW_DATA
H225RAS_MCAST H225RAS ESMTP H225 H245 FTP64 GTPV1_DATA RCMD
"""

ENUMERATORS = {
    "process_id": ["PROCESS_ZELK", "PROCESS_PYR", "PROCESS_QUV", "PROCESS_TARB",
        "PROCESS_MAX"],
    "pak_direction": ["INGRESS_DIRECTION", "EGRESS_DIRECTION", "BOTH_DIRECTION"],
    "addr_type": ["ADDRESS_NONE", "IPV4_ADDRESS", "IPV6_ADDRESS", "IPV4_ADDRESS_MCAST",
        "IPV6_ADDRESS_MCAST"],
    "ozm_boolean": ["OZM_FALSE", "OZM_TRUE"],
    "cfg_action": ["KVO_CFG_ACTION_NONE", "KVO_CFG_ACTION_ADD", "KVO_CFG_ACTION_MODIFY",
        "KVO_CFG_ACTION_DELETE", "KVO_CFG_ACTION_MAX"],
    "ip_proto": ["IP_PROTO_ILLEGAL", "IP_PROTO_TCP", "IP_PROTO_UDP", "IP_PROTO_ESP",
        "IP_PROTO_ICMP"],
    "proto": ["PROTO_UNKNOWN", "PROTO_IPV4", "PROTO_IPV6", "PROTO_MPLS", "PROTO_IPV4_MCAST",
        "PROTO_IPV6_MCAST", "PROTO_L2_UCAST", "PROTO_L2V4_MCAST", "PROTO_L2V6_MCAST",
        "PROTO_MAC", "PROTO_IPVANY"],
    # Positions in this list, not port or protocol numbers.
    "proto_l4_l7": ["PROTO_L4_L7_" + n for n in _L4_L7.split()],
    "link_type": ["KVO_LINK_IP", "KVO_LINK_IPV6", "KVO_LINK_TAG", "KVO_LINK_ALL",
        "KVO_LINK_ILLEGAL", "KVO_LINK_RAW"],
    "encap_type": ["KVO_ET_NULL", "KVO_ET_ARPA", "KVO_ET_SNAP", "KVO_ET_SNAP_DOT1Q",
        "KVO_ET_SAP", "KVO_ET_HDLC", "KVO_ET_UNSUPPORTED", "KVO_ET_PPP",
        "KVO_ET_FRAME_RELAY", "KVO_ET_TUNNEL", "KVO_ET_ATM", "KVO_ET_ATM_PPP", "KVO_ET_MFR",
        "KVO_ET_PPPOE", "KVO_ET_DSP", "KVO_ET_LISP", "KVO_ET_CEM", "KVO_ET_CRYPTO",
        "KVO_ET_MCNS", "KVO_ET_ASYNC"],
    "stat_direction": ["DIR_INGRESS", "DIR_EGRESS"],
    "kvo_position": ["POSITION_HEAD", "POSITION_BEFORE", "POSITION_TAIL",
        "POSITION_REPLACE", "POSITION_UNKNOWN"],
    "arch_type": ["ARCH_UNKNOWN", "ARCH_PPC", "ARCH_PPC64", "ARCH_I386", "ARCH_I686",
        "ARCH_X86_64", "ARCH_MIPS32", "ARCH_MIPS64"],
    "upd_action": ["OZM_UPD_ACTION_NONE", "OZM_UPD_ACTION_CREATE", "OZM_UPD_ACTION_MODIFY",
        "OZM_UPD_ACTION_DELETE"],
    "ruk_obj_action": ["OZM_RUK_ACTION_NONE", "OZM_RUK_ACTION_CREATE",
        "OZM_RUK_ACTION_DELETE", "OZM_RUK_ACTION_MODIFY", "OZM_RUK_ACTION_MAX"],
    "object_status": ["OZM_RUK_STATUS_INIT", "OZM_RUK_STATUS_NEEDS_UPDATE",
        "OZM_RUK_STATUS_NEEDS_ACK", "OZM_RUK_STATUS_DONE", "OZM_RUK_STATUS_INIT_ERROR",
        "OZM_RUK_STATUS_UPDATE_ERROR", "OZM_RUK_STATUS_MAX"],
    "batch_state": ["OZM_RUK_BATCH_STATE_PENDING_ISSUE_BEGIN",
        "OZM_RUK_BATCH_STATE_PENDING_ACK_BEGIN", "OZM_RUK_BATCH_STATE_PENDING_ISSUE_END",
        "OZM_RUK_BATCH_STATE_PENDING_ACK_END", "OZM_RUK_BATCH_STATE_MAX"],
}

# Declared values that differ from the position (process_id has a gap).
VALUES = {"process_id": {"PROCESS_MAX": 16}}

# User values that travel in another form: PROCESS_MAX (16) as its internal 4.
WIRE_FORMS = {"process_id": {16: 4}}

# The flag type's flags by bit number (bit n has the mask 1 << n).
FLAG_BITS = {"channel_state": ["CHANNEL_STATE_CONNECTED", "CHANNEL_STATE_NEED_FLUSH",
    "CHANNEL_STATE_BACK_PRESSURED", "CHANNEL_STATE_READ_SELECT",
    "CHANNEL_STATE_WRITE_SELECT"]}


# The marshalled form of an enumeration (variant, object flag, the u32 value)
# and of the flag type (one byte more: its flag count).
FORM_LENGTH = {"enum": 5, "flag": 6}
# A record's form: variant, object flag, the u32 variant jump, then its members.
RECORD_FORM_HEAD = 6


def flags(name):
    """(flag, bit number, mask) of the flag type in bit order."""
    return [(f, bit, 1 << bit) for bit, f in enumerate(FLAG_BITS[name])]


def wire_value(name, value):
    """The value an enumeration's marshalled form carries for `value`."""
    return WIRE_FORMS.get(name, {}).get(value, value)


def enumerators(name):
    """(enumerator, value) pairs of an enumeration in declaration order."""
    values = VALUES.get(name, {})
    return [(e, values.get(e, i)) for i, e in enumerate(ENUMERATORS[name])]


# ---- members ---------------------------------------------------------------
# Every record's members in declaration order. RECORDS maps a record type to
# (family, [Member, ...]); its families' types appear in the order their
# exports are generated. A Member is built by one of the constructors below
# and says everything the library, the tool, the tests and the other
# languages know about it:
#
#   name        the member's name: in function names (<type>_<name>_get) and,
#               unless `xml` says otherwise, its XML element and print label
#   kind        u8 u16 u32 u64   an unsigned value field of that width
#               chars            `count` characters in place, no terminator
#                                when all are used
#               length           the length of the counted member after it
#                                (read-only, `width` bytes, no state flag)
#               text             a counted text in a block the instance owns;
#                                `width` is its length member's width;
#                                `secret`: printed as its length only
#               bytes            a counted byte string (length member of
#                                `width` bytes), a flag per byte
#               array            `count` bytes in place, a flag per byte
#               enum             an embedded instance of the enumeration `sub`
#               record           an embedded instance of the record `sub`
#               ref              a reference to a separate instance of the
#                                record `sub`, live while the selector (the
#                                type's `enum` member with `selector`) holds
#                                the enumerator `when`
#   limits      text: (min, max) length in bytes the type reports, or None
#   out         enum: the name of its get_all output
#
# The layout follows from the list (see `members`): the 11-byte instance
# header, then each member at its natural alignment (instances and pointers
# at 8 bytes), ending at the type's used length; the state area holds the
# members' state bytes in order (see `Member.state_count`).


class Member:
    __slots__ = ("name", "kind", "width", "count", "sub", "when", "limits", "secret", "selector",
                 "out", "offset", "state_pos", "size", "align", "state_count", "xml", "label")

    def __init__(self, name, kind, width=0, count=0, sub=None, when=None, limits=None, secret=False,
                 selector=False, out=None):
        self.name, self.kind, self.width, self.count, self.sub = name, kind, width, count, sub
        self.when, self.limits, self.secret, self.selector, self.out = when, limits, secret, selector, out
        # Filled in by `members`.
        self.offset = self.state_pos = self.size = self.align = self.state_count = None
        self.xml = self.label = name

    def __repr__(self):
        return f"Member({self.name!r}, {self.kind!r}, offset={self.offset}, state_pos={self.state_pos})"

    @property
    def ctype(self):
        """The C type of a value field or of a length (uint32_t, ...)."""
        if self.kind in ("u8", "u16", "u32", "u64"):
            return f"uint{self.kind[1:]}_t"
        if self.kind in ("length", "text", "bytes"):
            return f"uint{8 * self.width}_t"
        return None

    @property
    def required(self):
        """The XML reader of a document's root record fails without the
        element (a text's reader reports it missing; inside another record a
        missing element is no error)."""
        return self.kind == "text"

    @property
    def is_value(self):
        return self.kind in ("u8", "u16", "u32", "u64")


def u8(name):
    return Member(name, "u8", 1)


def u16(name):
    return Member(name, "u16", 2)


def u32(name):
    return Member(name, "u32", 4)


def u64(name):
    return Member(name, "u64", 8)


def chars(name, count):
    return Member(name, "chars", count=count)


def length(name, width):
    return Member(name, "length", width)


def text(name, width, limits=None, secret=False):
    return Member(name, "text", width, limits=limits, secret=secret)


def byte_string(name, width):
    return Member(name, "bytes", width)


def array(name, count):
    return Member(name, "array", count=count)


def enum(name, sub, selector=False, out=None):
    return Member(name, "enum", sub=sub, selector=selector, out=out)


def record(name, sub):
    return Member(name, "record", sub=sub)


def ref(name, sub, when):
    return Member(name, "ref", sub=sub, when=when)


_NAMES = (0, 256)  # the name records' reported length range, in bytes


def _text_record(length_name, width, text_name, limits=None, secret=False, version=False):
    return ([u16("version")] if version else []) + [
        length(length_name, width), text(text_name, width, limits=limits, secret=secret)]


RECORDS = {
    # records: fixed-size fields
    "timestamp": ("records", [u32("second"), u32("microsec")]),
    "if_handle": ("records", [u32("handle")]),
    "acl_index": ("records", [u32("index")]),
    "addr_length": ("records", [u32("length")]),
    "ipv4_addr": ("records", [u32("addr")]),
    "stat_counters": ("records", [u64("byte_cnt"), u64("pkt_cnt")]),
    "ozm_binidx": ("records", [u32("val"), u32("seq_num")]),
    "time_second": ("records", [chars("time", 9)]),
    # strings: a counted member in a block the instance owns
    "ozm_vstring": ("strings", _text_record("len", 4, "vstring")),
    "ozm_password_vstring": ("strings", _text_record("len", 4, "password", secret=True)),
    "ozm_username_vstring": ("strings", _text_record("len", 4, "username")),
    "ozm_aes_password_vstring": ("strings", _text_record("len", 4, "password", secret=True, version=True)),
    "ozm_aes_vstring": ("strings", _text_record("len", 4, "aes_string", version=True)),
    "acl_handle": ("strings", _text_record("name_len", 2, "name", _NAMES)),
    "kvo_handle_name": ("strings", _text_record("name_len", 2, "name", _NAMES)),
    "if_name": ("strings", _text_record("name_len", 1, "name", (0, 64))),
    "route_map_name": ("strings", _text_record("len", 2, "str", _NAMES)),
    "vrf_name": ("strings", _text_record("len", 2, "str", _NAMES)),
    "rg_name": ("strings", _text_record("len", 2, "str", _NAMES)),
    "kvo_bytestr": ("strings", [length("len", 2), byte_string("bytes", 2)]),
    # addresses: byte arrays, the address union, nested records
    "en_address": ("addresses", [array("addr", 6)]),
    "ipv4_maddr": ("addresses", [array("addr", 8)]),
    "ipv6_addr": ("addresses", [array("addr", 16)]),
    "ipv6_maddr": ("addresses", [array("addr", 32)]),
    "ip_address": ("addresses", [
        enum("type", "addr_type", selector=True, out="kind"),
        ref("v4", "ipv4_addr", "IPV4_ADDRESS"), ref("v4m", "ipv4_maddr", "IPV4_ADDRESS_MCAST"),
        ref("v6", "ipv6_addr", "IPV6_ADDRESS"), ref("v6m", "ipv6_maddr", "IPV6_ADDRESS_MCAST"),
        record("length", "addr_length")]),
    "vrf_info": ("addresses", [u32("table_id"), u16("vrf_id"), record("name", "vrf_name")]),
    "rg_info_new": ("addresses", [u32("rg_id"), record("name", "rg_name")]),
}

HEADER_SIZE = 11  # the instance header every instance starts with
POINTER = 8


def _align_up(n, a):
    return (n + a - 1) // a * a


_LAID_OUT = {}


def members(name):
    """The members of record type `name` in declaration order, laid out:
    each Member with its `offset`, `size`, `align`, `state_pos` (None for
    none), `state_count`, XML element `xml` and print `label` filled in.
    Checks that the layout ends at the type's used length."""
    if name in _LAID_OUT:
        return _LAID_OUT[name]
    known = by_name()
    _, ms = RECORDS[name]
    pos, state = HEADER_SIZE, 0
    selector = next((m for m in ms if m.selector), None)
    for m in ms:
        if m.is_value or m.kind == "length":
            m.size = m.align = m.width
        elif m.kind in ("chars", "array"):
            m.size, m.align = m.count, 1
        elif m.kind in ("text", "bytes", "ref"):
            m.size = m.align = POINTER
        elif m.kind in ("enum", "record"):
            m.size, m.align = known[m.sub].base_size, 8
        else:
            raise ValueError(f"{name}.{m.name}: kind {m.kind}")
        m.offset = _align_up(pos, m.align)
        pos = m.offset + m.size
        if m.kind == "length":
            m.state_count = 0
        elif m.kind == "array":
            m.state_count = m.count + 1  # the whole member's flag, then one per element
        elif m.kind == "bytes":
            m.state_count = 16  # the whole member's flag, then the per-byte flags' block
        elif m.kind == "record":
            m.state_count = 1 + state_size(m.sub)  # the parent's flag, then the instance's own
        else:
            m.state_count = 1
        m.state_pos = state if m.state_count else None
        state += m.state_count
        if m.kind == "ref":
            # Named after the selector: <type-v4> in XML, type.v4 in print.
            m.xml, m.label = f"{selector.name}-{m.name}", f"{selector.name}.{m.name}"
    if pos != known[name].used_length:
        raise ValueError(f"{name}: members end at {pos}, used length is {known[name].used_length}")
    _LAID_OUT[name] = ms
    return ms


def fresh_form_length(name):
    """Bytes of the marshalled form of a fresh instance of `name` on an
    untracked handle: counted members and references that are not live add
    nothing but their length."""
    t = by_name()[name]
    if t.kind != "type":
        return FORM_LENGTH[t.kind]
    n = RECORD_FORM_HEAD
    for m in members(name):
        if m.is_value or m.kind == "length":
            n += m.width
        elif m.kind in ("chars", "array"):
            n += m.count
        elif m.kind in ("enum", "record"):
            n += fresh_form_length(m.sub)
    return n


def state_size(name):
    """Bytes of record type `name`'s state area on a tracked handle."""
    return sum(m.state_count for m in members(name))


def records(family=None):
    """The record types (of one family) in the order their exports are generated."""
    return [t for t, (fam, _) in RECORDS.items() if family is None or fam == family]


def family(name):
    return RECORDS[name][0]


def held_types():
    """Record types whose instances other records hold (embedded or referenced)."""
    return {m.sub for t in RECORDS for m in members(t) if m.kind in ("record", "ref")}


def enumerator_value(enum_name, enumerator):
    return dict(enumerators(enum_name))[enumerator]
