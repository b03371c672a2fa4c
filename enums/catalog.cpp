// The 17 enumerations and the flag type as data: enumerators in declaration
// order (the order from_xml tries them), value sets and wire mappings.
#include "enums/enum_family.hpp"

namespace kvo::en {

namespace {

#define E(n) {#n, "<" #n "/>", sizeof("<" #n "/>") - 1}
#define P(n) {"PROTO_L4_L7_" #n, "<PROTO_L4_L7_" #n "/>", sizeof("<PROTO_L4_L7_" #n "/>") - 1}

constexpr Enumerator process_id_items[] = {
    E(PROCESS_ZELK), E(PROCESS_PYR), E(PROCESS_QUV), E(PROCESS_TARB), E(PROCESS_MAX),
};
// PROCESS_MAX is 16; its internal form 4 is what the wire carries.
constexpr uint32_t process_id_values[] = {0, 1, 2, 3, 16};

constexpr Enumerator pak_direction_items[] = {
    E(INGRESS_DIRECTION), E(EGRESS_DIRECTION), E(BOTH_DIRECTION),
};
constexpr Enumerator addr_type_items[] = {
    E(ADDRESS_NONE), E(IPV4_ADDRESS), E(IPV6_ADDRESS), E(IPV4_ADDRESS_MCAST), E(IPV6_ADDRESS_MCAST),
};
constexpr Enumerator ozm_boolean_items[] = {
    E(OZM_FALSE), E(OZM_TRUE),
};
constexpr Enumerator cfg_action_items[] = {
    E(KVO_CFG_ACTION_NONE), E(KVO_CFG_ACTION_ADD), E(KVO_CFG_ACTION_MODIFY),
    E(KVO_CFG_ACTION_DELETE), E(KVO_CFG_ACTION_MAX),
};
constexpr Enumerator ip_proto_items[] = {
    E(IP_PROTO_ILLEGAL), E(IP_PROTO_TCP), E(IP_PROTO_UDP), E(IP_PROTO_ESP), E(IP_PROTO_ICMP),
};
constexpr Enumerator proto_items[] = {
    E(PROTO_UNKNOWN), E(PROTO_IPV4), E(PROTO_IPV6), E(PROTO_MPLS), E(PROTO_IPV4_MCAST),
    E(PROTO_IPV6_MCAST), E(PROTO_L2_UCAST), E(PROTO_L2V4_MCAST), E(PROTO_L2V6_MCAST), E(PROTO_MAC),
    E(PROTO_IPVANY),
};
// Positions in this list, not port or protocol numbers.
constexpr Enumerator proto_l4_l7_items[] = {
    /*   0 */ P(UNKNOWN), P(ICMP), P(TCP), P(UDP), P(FTP), P(TELNET), P(SMTP), P(HTTP), P(TACACS),
    /*   9 */ P(DNS), P(SQL_NET), P(HTTPS), P(TFTP), P(GOPHER), P(FINGER), P(KERBEROS), P(POP2),
    /*  17 */ P(POP3), P(SUNRPC), P(MSRPC), P(NNTP), P(SNMP), P(IMAP), P(LDAP), P(EXEC), P(LOGIN),
    /*  26 */ P(SHELL), P(MS_SQL), P(SYBASE_SQL), P(NFS), P(LOTUSNOTE), P(H323), P(CUSEEME),
    /*  33 */ P(REALMEDIA), P(NETSHOW), P(STREAMWORKS), P(VDOLIVE), P(SAP), P(SIP), P(MGCP),
    /*  40 */ P(RTSP), P(SKINNY), P(GTPV0), P(GTPV1), P(ECHO), P(DISCARD), P(DAYTIME), P(NETSTAT),
    /*  48 */ P(SSH), P(TIME), P(TACACS_DS), P(BOOTPS), P(BOOTPC), P(DNSIX), P(RTELNET), P(IDENT),
    /*  56 */ P(SQLSERV), P(NTP), P(PWDGEN), P(QUELM_FNA), P(QUELM_TNA), P(QUELM_SYS),
    /*  62 */ P(NETBIOS_NS), P(NETBIOS_DGM), P(NETBIOS_SSN), P(SQLSRV), P(SNMPTRAP), P(RSVD),
    /*  68 */ P(SEND), P(XDMCP), P(BGP), P(IRC), P(QMTP), P(IPX), P(DBASE), P(IMAP3),
    /*  76 */ P(RSVP_TUNNEL), P(HP_COLLECTOR), P(HP_MANAGED_NODE), P(HP_ALARM_MGR), P(MICROSOFT_DS),
    /*  81 */ P(CREATIVESERVER), P(CREATIVEPARTNR), P(APPLEQTC), P(IGMPV3LITE), P(ISAKMP), P(BIFF),
    /*  87 */ P(WHO), P(SYSLOG), P(ROUTER), P(NCP), P(TIMED), P(IRC_SERV), P(UUCP), P(SYSLOG_CONN),
    /*  95 */ P(SSHELL), P(LDAPS), P(DHCP_FAILOVER), P(MSEXCH_ROUTING), P(ENTRUST_SVCS),
    /* 100 */ P(ENTRUST_SVC_HANDLER), P(QUELM_TDP), P(WEBSTER), P(GDOI), P(ISCSI), P(CDDBP),
    /* 106 */ P(FTPS), P(TELNETS), P(IMAPS), P(IRCS), P(POP3S), P(SOCKS), P(KAZAA), P(MS_SQL_M),
    /* 114 */ P(MS_SNA), P(WINS), P(ICA), P(ORASRV), P(RDB_DBS_DISP), P(VQP), P(ICABROWSER),
    /* 121 */ P(KERMIT), P(RSVP_ENCAP), P(L2TP), P(PPTP), P(H323GATESTAT), P(R_WINSOCK), P(RADIUS),
    /* 128 */ P(HSRP), P(NET8_CMAN), P(ORACLE_EM_VP), P(ORACLENAMES), P(ORACLE), P(QUELM_SVCS),
    /* 134 */ P(QUELM_NET_MGMT), P(STUN), P(TR_RSRB), P(DDNS_V3), P(ACE_SVR), P(GIOP), P(TTC),
    /* 141 */ P(IPASS), P(CLP), P(CITRIXIMACLIENT), P(SMS), P(CITRIX), P(REALSECURE), P(LOTUSMTAP),
    /* 148 */ P(CIFS), P(MS_DOTNETSTER), P(TARANTELLA), P(FCIP_PORT), P(SSP), P(ISCSI_TARGET),
    /* 154 */ P(MYSQL), P(MS_CLUSTER_NET), P(LDAP_ADMIN), P(802_11_IAPP), P(OEM_AGENT),
    /* 159 */ P(RTC_PM_PORT), P(DBCONTROL_AGENT), P(IPSEC_MSFT), P(SIP_TLS), P(AIM),
    /* 164 */ P(PCANYWHEREDATA), P(PCANYWHERESTAT), P(X11), P(IRCU), P(N2H2SERVER),
    /* 169 */ P(H323CALLSIGALT), P(YMSGR), P(MSNMSGR), P(FTP_DATA), P(REALAUDIO_DATA),
    /* 174 */ P(VDOLIVE_DATA), P(CUSEEME_DATA), P(STREAMWORKS_DATA), P(RPC_DATA), P(MSRPC_DATA),
    /* 179 */ P(RCMD_DATA), P(H323_RTP_AUDIO), P(H323_RTCP_AUDIO), P(H323_RTP_VIDEO),
    /* 183 */ P(H323_RTCP_VIDEO), P(H323_RTP_DATA), P(H323_RTCP_DATA), P(SQLNET_DATA), P(TFTP_DATA),
    /* 188 */ P(RTSP_DATA), P(SIP_RTP_DATA), P(SIP_RTCP_DATA), P(MGCP_DATA), P(SKINNY_DATA),
    /* 193 */ P(NETSHOW_DATA), P(H225RAS_MCAST), P(H225RAS), P(ESMTP), P(H225), P(H245), P(FTP64),
    /* 200 */ P(GTPV1_DATA), P(RCMD),
};
constexpr Enumerator link_type_items[] = {
    E(KVO_LINK_IP), E(KVO_LINK_IPV6), E(KVO_LINK_TAG), E(KVO_LINK_ALL), E(KVO_LINK_ILLEGAL),
    E(KVO_LINK_RAW),
};
constexpr Enumerator encap_type_items[] = {
    E(KVO_ET_NULL), E(KVO_ET_ARPA), E(KVO_ET_SNAP), E(KVO_ET_SNAP_DOT1Q), E(KVO_ET_SAP),
    E(KVO_ET_HDLC), E(KVO_ET_UNSUPPORTED), E(KVO_ET_PPP), E(KVO_ET_FRAME_RELAY), E(KVO_ET_TUNNEL),
    E(KVO_ET_ATM), E(KVO_ET_ATM_PPP), E(KVO_ET_MFR), E(KVO_ET_PPPOE), E(KVO_ET_DSP),
    E(KVO_ET_LISP), E(KVO_ET_CEM), E(KVO_ET_CRYPTO), E(KVO_ET_MCNS), E(KVO_ET_ASYNC),
};
constexpr Enumerator stat_direction_items[] = {
    E(DIR_INGRESS), E(DIR_EGRESS),
};
constexpr Enumerator kvo_position_items[] = {
    E(POSITION_HEAD), E(POSITION_BEFORE), E(POSITION_TAIL), E(POSITION_REPLACE), E(POSITION_UNKNOWN),
};
constexpr Enumerator arch_type_items[] = {
    E(ARCH_UNKNOWN), E(ARCH_PPC), E(ARCH_PPC64), E(ARCH_I386), E(ARCH_I686), E(ARCH_X86_64),
    E(ARCH_MIPS32), E(ARCH_MIPS64),
};
constexpr Enumerator upd_action_items[] = {
    E(OZM_UPD_ACTION_NONE), E(OZM_UPD_ACTION_CREATE), E(OZM_UPD_ACTION_MODIFY),
    E(OZM_UPD_ACTION_DELETE),
};
constexpr Enumerator ruk_obj_action_items[] = {
    E(OZM_RUK_ACTION_NONE), E(OZM_RUK_ACTION_CREATE), E(OZM_RUK_ACTION_DELETE),
    E(OZM_RUK_ACTION_MODIFY), E(OZM_RUK_ACTION_MAX),
};
constexpr Enumerator object_status_items[] = {
    E(OZM_RUK_STATUS_INIT), E(OZM_RUK_STATUS_NEEDS_UPDATE), E(OZM_RUK_STATUS_NEEDS_ACK),
    E(OZM_RUK_STATUS_DONE), E(OZM_RUK_STATUS_INIT_ERROR), E(OZM_RUK_STATUS_UPDATE_ERROR),
    E(OZM_RUK_STATUS_MAX),
};
constexpr Enumerator batch_state_items[] = {
    E(OZM_RUK_BATCH_STATE_PENDING_ISSUE_BEGIN), E(OZM_RUK_BATCH_STATE_PENDING_ACK_BEGIN),
    E(OZM_RUK_BATCH_STATE_PENDING_ISSUE_END), E(OZM_RUK_BATCH_STATE_PENDING_ACK_END),
    E(OZM_RUK_BATCH_STATE_MAX),
};
// By bit number.
constexpr Enumerator channel_state_items[] = {
    E(CHANNEL_STATE_CONNECTED), E(CHANNEL_STATE_NEED_FLUSH), E(CHANNEL_STATE_BACK_PRESSURED),
    E(CHANNEL_STATE_READ_SELECT), E(CHANNEL_STATE_WRITE_SELECT),
};

#undef E
#undef P

// Error sink instances, zero-filled.
#define KVO_SINK(t) alignas(8) constinit uint8_t t##_sink[16] = {};
KVO_ENUM_TYPES(KVO_SINK)
#undef KVO_SINK
alignas(8) constinit uint8_t channel_state_sink[24] = {};

}  // namespace

#define KVO_OOR(t) "<" #t " value out of range/>", sizeof("<" #t " value out of range/>") - 1
// An enumeration whose declared values are 0 to count - 1.
#define KVO_PLAIN(t)                                                                               \
    constinit const Desc t = {#t, "enum", &_##t##_type_info_internal, t##_sink, 16, 5, t##_items,  \
                              count_of(t##_items), nullptr, 0,                                     \
                              static_cast<int32_t>(count_of(t##_items)) - 1,                       \
                              static_cast<int32_t>(count_of(t##_items)) - 1, 0, 0, KVO_OOR(t)};

// Accepts 0 to 4 and 16 (mask 0x1001F); 16 travels as 4.
constinit const Desc process_id = {
    "process_id", "enum", &_process_id_type_info_internal, process_id_sink, 16, 5, process_id_items,
    count_of(process_id_items), process_id_values, 0x1001Fu, 4, 16, 16, 4, KVO_OOR(process_id)};
KVO_PLAIN(pak_direction)
KVO_PLAIN(addr_type)
KVO_PLAIN(ozm_boolean)
KVO_PLAIN(cfg_action)
KVO_PLAIN(ip_proto)
KVO_PLAIN(proto)
KVO_PLAIN(proto_l4_l7)
KVO_PLAIN(link_type)
KVO_PLAIN(encap_type)
KVO_PLAIN(stat_direction)
KVO_PLAIN(kvo_position)
KVO_PLAIN(arch_type)
KVO_PLAIN(upd_action)
KVO_PLAIN(ruk_obj_action)
KVO_PLAIN(object_status)
KVO_PLAIN(batch_state)

// Valid bit numbers and whole values are 0 to 4; the form is 6 bytes.
constinit const Desc channel_state = {
    "channel_state", "flag", &_channel_state_type_info_internal, channel_state_sink, 24, 6,
    channel_state_items, count_of(channel_state_items), nullptr, 0, 4, 4, 0, 0, nullptr, 0};

#undef KVO_PLAIN
#undef KVO_OOR

static_assert(count_of(proto_l4_l7_items) == 202 && count_of(encap_type_items) == 20 &&
              count_of(proto_items) == 11 && count_of(object_status_items) == 7);

}  // namespace kvo::en
