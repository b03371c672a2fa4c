"""Doc comments of the public headers: one template per operation kind.

Each family module tags its Fn records with a kind key (Fn.doc, e.g.
"rec.marshal" or "scalar.set_value") and the member it acts on (Fn.member,
with its C type or referenced type in Fn.info); kvo_gen renders the
template of the key before the declaration. Placeholders: {t} the type,
{m} the member, {c} the member's C type, {r} a referenced or embedded type,
{k} the constant of the kind that makes a reference live.

The conventions every comment relies on (handle, object id, error slot,
_cr forms, tracked handles, error numbers) are described once in
kvo_comm/kvo_comm_base.h.
"""

import re
import textwrap

# Phrases shared by many templates.
_E43 = "43 negative instance variant"
_TRK = "22 tracked handle and an instance that is not state tracked"
_FLAG = "22 handle untracked by marker 0xDDDD, or instance not state tracked"

TEMPLATES = {
    # ---- every type -------------------------------------------------------------
    "cap": "@return the variant data index cap of {t} for @p variant (the bundle has one variant per type).",

    # ---- records: lifecycle ---------------------------------------------------------
    "rec.create": """
Creates an instance of {t} from the handle's allocator, zero-filled and
initialised (variant from the handle's domain; state-tracked on a tracked
handle), and counts it created and live. Registers the trace module first.
@return the instance, or null when the allocator gave none (nothing recorded).""",
    "rec.create_internal": """
{t}_create without registering the trace module. While {t}_create_cr runs it
returns the error sink instance where it would return null.""",
    "rec.create_cr": """
{t}_create with the handle's _cr object id.
@return the instance; the error sink instance (a static zero-filled instance
that destroy ignores) while an error is pending or when the allocator gave
none, then with 12 stored in the handle if no error was pending.""",
    "rec.initialize": """
Initialises {t} memory that the caller provides (a parent's embedded member):
header, variant from the domain, the state-tracked bit on a tracked handle,
the embedded members; counts it unless @p skip_count is set.
@param ti the static type info record _{t}_type_info_internal
@param log_writes non-zero: each header store is announced to the write-log hook
@param skip_count non-zero: header only, nothing counted
@param add_flags instance flag bits ORed in (0x04: nested in a parent)
@param sttr_base the parent's state-tracking area, required for a nested
instance on a tracked handle
Errors: 22 nested instance without @p sttr_base on a tracked handle.""",
    "rec.set_instance_embedded": "Sets the embedded bit (0x02) of the instance and of its embedded members.",
    "rec.sizeof": "@return the size of a {t} instance on handle @p h: {base} bytes, more on a tracked handle (its state area).",
    "rec.get_oid_count": "@return 0: {t} holds no object-id references. Errors: 22 null instance.",
    "rec.get_object_references": "{t} has no table references: does nothing; @p refs and @p n_refs are not used. Errors: 22 null instance.",
    "rec.offset_update": """
Runtime service: registers the state bytes of embedded record members at
@p location (the low 32 bits of the address of this instance's state bytes).
@return the runtime's result; 0 for a type without embedded records.""",
    "rec.offset_remove": """
Runtime service: drops the hd mappings of embedded record members.
@return the runtime's result; 0 for a type without embedded records.""",
    "rec.destroy": """
Destroys an instance made by {t}_create: destroys what it owns (blocks, member
instances), counts it destroyed, releases its memory. Null and the error sink
instance are ignored. An instance whose object-id mapping still has
references stays alive; the runtime completes the destruction.""",
    "rec.destroy_cr": "{t}_destroy with the handle's _cr object id.",
    "rec.destroy_internal": """
{t}_destroy's worker.
@param release 0: an embedded member of a parent: cleaned up and counted,
its memory is not released""",
    "rec.adjust_variant": "Lets the runtime adjust the instance's variant. @return ozmlib_adjust_variant's result.",

    # ---- records: whole instance ---------------------------------------------------
    "rec.clone": """
Makes *@p dst a new instance equal to @p src, through the marshalled form: the
members, the state flags on a tracked handle, blocks and member instances of
its own. *@p dst is null on failure.
@param buf,size scratch room for the marshalled form ({t}_len is enough)
Errors: 2 null @p dst or @p buf; 12 creation failed; marshal and unmarshal
errors (no instance is left).""",
    "rec.clone_cr": "{t}_clone through the handle's workspace. @return the new instance, or null on failure and while an error is pending.",
    "rec.copy_cr": "Copies @p src into the existing @p dst through the marshalled form (the handle's workspace). Does nothing while an error is pending.",
    "rec.len": """
@return the room {t}_marshal needs for @p inst: 6 frame bytes, the members and,
on a tracked handle, the state bytes; never less than marshal writes
(without ra data), exact for scalar and array members.""",
    "rec.len_cr": "@return {t}_len with the _cr object id; 0 while the handle has an error pending.",
    "rec.compare": """
Orders two instances by their members in declaration order (headers and
state flags do not count); null is less than any instance, two nulls equal.
@return negative, 0 or positive.""",
    "rec.hash": "@return a hash of the members chained from @p seed; @p seed for null.",
    "rec.is_valid_cr": """
@return 1 when member position @p member (0-based, declaration order) exists
in {t}'s variant for the handle's domain, else 0; every position is valid in a
domain whose variant is above 0. @p inst is not read.""",
    "rec.get": "@return @p inst itself.",
    "rec.get_all": """
Reads the scalar members into the out pointers, in declaration order. A
negative instance variant leaves them untouched, without error.""",
    "rec.get_all0": "{t} has no scalar member to read: only the slot test.",
    "rec.set_all": """
Writes the settable scalar members, in declaration order, and sets the
modified mark; state flags are not written. A negative instance variant
writes nothing, without error.""",
    "rec.set_all0": "{t} has no member that set_all writes: slot test and variant adjustment only.",
    "rec.set_all_state_tracking_flag": """
Stores the low 8 bits of @p flag in every state flag of the instance, without
write-log calls, when the handle is tracked and the instance state tracked;
otherwise does nothing. No error slot.""",
    "rec.set": """
Whole-instance set: copies @p src over @p dst, header and (both state
tracked) state flags included; @p dst keeps its sttr-offset bit. Blocks and
member instances move: @p src no longer refers to them.
Errors: 22 @p src null or not an instance of {t} (@p dst unchanged); {trk}
(after the copy).""",
    "rec.post_copyout_cleanup": """
After the caller has copied @p inst's bytes into @p copy: @p inst gives up the
blocks and member instances it now shares with @p copy, which owns them.
Nothing is released. No effect for a type without such members.""",
    "rec.marshal": """
Marshals @p inst into @p buf: wire variant (1 byte), object flag (1 byte;
0x08 state bytes follow, 0x20 ra data follows), [ra data], variant jump
(4 bytes: bytes from the jump to the end of the form), then the members, each
followed by its state bytes on a tracked handle.
@param size room at @p buf
@return bytes written.
Errors: 12 @p size below 1 (nothing written); 43 instance variant above the
domain's (written in the domain's variant); 90 or a codec's error when the
room runs out (the frame is still completed: test the slot).""",
    "rec.marshal_for_clone": "{t}_marshal without the variant check against the domain (43), as clone and copy use it.",
    "rec.type_type_backpropagate": """
Collects and clears the modified mark.
@param word passed to the members' codecs
@return 1 when the instance or a scalar member reported a change, else 0.""",
    "rec.unmarshal": """
Reads a marshalled form into @p inst (created or initialised). Bytes that a
newer writer added are stepped over through the variant jump; state bytes
are copied on a tracked handle and skipped otherwise.
@param size bytes available at @p buf
@param opt unmarshal option word, passed to the member codecs; non-zero lets
a held block of the same length be reused
@return bytes consumed; 0 when a member's block could not be allocated (12).
Errors: 12 @p size below 1 or an allocation failed; codec errors. Fatal
(abort) when a tracked handle meets an instance that is not state tracked.""",
    "rec.print": """
Prints @p inst as indented text: "<name>@{t}: {{", one line per member at
@p indent + 2, then "}}" at @p indent (header only for a negative variant).
@param room buffer size; a longer text is cut and terminated (error 28)
@return characters written.""",
    "rec.print_cr": """
{t}_print with indent 0, "{t}" as name, the _cr object id and the stored error.
@return characters written, or 0xFFFFFFFF when the handle's stored error is
set afterwards (also when it was set before: nothing is written).""",
    "rec.to_xml": """
Writes @p inst as the XML element @p name with one child element per member
(none for a negative variant). On a tracked handle each child carries its
state flag.
@param state start-tag state byte of the element
@return characters written; a text cut to @p room sets 28.""",
    "rec.toxml_cr": """
{t}_to_xml with "{t}" as element name, state byte 0, the _cr object id and the
stored error.
@return characters written, or 0xFFFFFFFF when the stored error is set afterwards.""",
    "rec.from_xml": """
Reads @p inst from the element at XPath @p path of @p doc, one child element
per member; a missing member element leaves its member as it was.
@param msg,msg_size buffer for a failure message (may be null)
Errors: 2 no element at @p path; a member reader's error ends the read.""",

    # ---- scalar members ---------------------------------------------------------------
    "scalar.get": "@return the address of {m} ({c}), or null on error. Errors: {E43}.",
    "scalar.get_value": "@return {m} ({c}); 0 on error. Errors: {E43}.",
    "scalar.set": """
Writes {m} ({c}) from *@p src; its state flag becomes 2 on a tracked handle;
sets the modified mark. Errors: {E43}; {trk} (the value stays written).""",
    "scalar.set_value": """
Writes {m} ({c}); its state flag becomes 2 on a tracked handle; sets the
modified mark. Errors: {E43}; {trk} (the value stays written).""",
    "field.state_flag_get": "@return the state flag of {m}, 0 on error. Errors: {flag}.",
    "field.state_flag_set": "Stores the low 8 bits of @p flag as {m}'s state flag; sets the modified mark. Errors: {flag}; {E43}.",

    # ---- fixed characters (time_second) -------------------------------------------------
    "chars.get": """
Copies {m} (9 characters, up to a zero byte) into @p buf and terminates it.
Errors: 22 @p size 0; 28 @p size 9 or less: the first size - 1 characters;
{E43}.""",
    "chars.set": """
Writes @p length (0 to 9) characters of @p text into {m}, zero-filled past the
text's end; a zero byte follows when @p length is below 9. State flag 2 on a
tracked handle; the modified mark is not set.
Errors: 22 @p length outside 0 to 9; {trk}; {E43}.""",
    "chars.set_cr": "{t}_{m}_set with the _cr forms. @return the handle's stored error afterwards.",

    # ---- counted texts ------------------------------------------------------------------
    "text.set": """
Writes {m}: @p length characters of @p text (up to its first zero byte, the
rest zero-filled) in a new block owned by the instance; the old block is
released. The length member becomes @p length, the state flag 2 (tracked
handle), and the modified mark is set.
Errors: 22 null instance or the error sink; 12 no block (none is then
held and the length is 0); {trk} (text stored); {E43}.""",
    "text.set_cr": "{t}_{m}_set with the _cr forms. @return the handle's stored error afterwards.",
    "text.get": """
Copies {m} into @p buf, terminated.
Errors: 22 @p size 0 (nothing written); 28 the text is longer than size - 1
(cut and terminated); {E43}.""",
    "range.min": "@return the least length the name admits (reported; no operation enforces it).",
    "range.max": "@return the greatest length in characters the name admits (reported; no operation enforces it).",
    "range.in_range": "@return 1 when @p length lies within {t}_{m}_min() and {t}_{m}_max(), else 0.",

    # ---- kvo_bytestr's bytes --------------------------------------------------------
    "bytes.set_mem": """
Writes @p count bytes of @p data as the whole byte string (a new block owned
by the instance; the old one is released). Tracked handle: whole-member flag
2, element flags 0. Sets the modified mark.
Errors: 22 @p count above 65535, null @p data with a count, or {trk}
(nothing changes); 12 no block; {E43}.""",
    "bytes.set_mem_cr": "{t}_{m}_set_mem with the _cr forms. @return the handle's stored error afterwards.",
    "bytes.set": """
Element write: grows the string to @p index + 1 bytes (new bytes 0) when it is
shorter, then stores *@p value when @p value is not null. Tracked handle:
whole-member and element flags 2. The modified mark is not set.
Errors: 22 @p index 65535 or above; {trk}; 12 no block; {E43}.""",
    "bytes.set_cr": "Element write of the low 8 bits of @p value with the _cr forms. @return the handle's stored error afterwards.",
    "bytes.set_value": """
As {t}_{m}_set with a value, and sets the modified mark.
Errors: as {t}_{m}_set.""",
    "bytes.get_mem": "Copies the first @p count bytes into @p buf. Errors: 22 @p count above the length (nothing copied); {E43}.",
    "bytes.get": "@return the address of element @p index, or null. Errors: 2 @p index not below the length; {E43}.",
    "bytes.get_value": "@return element @p index; 0 on error. Errors: 2 @p index not below the length; {E43}.",
    "bytes.state_flag_whole_get": "@return the whole-member state flag of {m}, 0 on error. Errors: {flag}.",
    "bytes.state_flag_whole_set": "Stores the low 8 bits of @p flag as the whole-member state flag; sets the modified mark. Errors: {flag}; {E43}.",
    "bytes.state_flag_get": "@return the state flag of element @p index, 0 on error. Errors: {flag}; 2 @p index not below the length.",
    "bytes.state_flag_set": "Stores @p flag (low 8 bits) as element @p index's state flag; sets the modified mark. Errors: {flag}; 2 @p index not below the length; {E43}.",
    "bytes.state_flag_get_arr": "Stores the address of the per-element state flags (one per byte; null when none are held) in *@p arr. Errors: {flag}.",
    "bytes.state_flag_set_arr": "Copies @p count element state flags from @p flags; sets the modified mark. Errors: {flag}; 2 @p count other than the length; {E43}.",

    # ---- fixed byte arrays ------------------------------------------------------------
    "array.get_mem": "Copies the first @p count (0 to {n}) bytes of {m} into @p buf. Errors: 22 @p count outside 0 to {n} (nothing copied); {E43}.",
    "array.get": "@return the address of element @p index of {m}, or null. Errors: 2 @p index {n} or above; {E43}.",
    "array.get_value": "@return element @p index of {m}; 0 on error. Errors: 2 @p index {n} or above; {E43}.",
    "array.set_mem": """
Writes the first @p count (0 to {n}) elements of {m} from @p data. Tracked
handle: whole-member flag 2 (element flags unchanged). Sets the modified mark.
Errors: 22 @p count outside 0 to {n}, or {trk} (nothing written); {E43}.""",
    "array.set_mem_cr": "{t}_{m}_set_mem with the _cr forms. @return the handle's stored error afterwards.",
    "array.set": """
Writes element @p index of {m} from *@p value (null: nothing happens).
Tracked handle: whole-member and element flags 2. The modified mark is not set.
Errors: 2 @p index {n} or above; {trk} (element written); {E43}.""",
    "array.set_value": """
Writes element @p index of {m}. Tracked handle: whole-member and element flags
2. Sets the modified mark.
Errors: 2 @p index {n} or above; {trk} (element written); {E43}.""",
    "array.state_flag_whole_get": "@return the whole-member state flag of {m}, 0 on error. Errors: {flag}.",
    "array.state_flag_get": "@return the state flag of element @p index, 0 on error. Errors: {flag}; 2 @p index {n} or above.",
    "array.state_flag_get_arr": "Stores the address of the {n} element state flags in *@p out (the whole-member flag is the byte before). Errors: {flag}.",
    "array.state_flag_whole_set": "Stores the low 8 bits of @p flag as the whole-member state flag; sets the modified mark. Errors: {flag}; {E43}.",
    "array.state_flag_set": "Stores @p flag as element @p index's state flag; sets the modified mark. Errors: {flag}; 2 @p index {n} or above; {E43}.",
    "array.state_flag_set_arr": "Copies the {n} element state flags from @p flags, without write-log calls; sets the modified mark. Errors: {flag}; 2 @p count other than {n}; {E43}.",

    # ---- embedded members -----------------------------------------------------------
    "sub.get": """
@return the embedded {r} instance {m}, or null on error. It lives inside the
{t} instance: use {r}'s operations on it, never destroy it. Errors: {E43}.""",
    "sub.get_value": "@return the kind: the value of {m} (KVO_ADDR_TYPE_*); 0 on error. Errors: {E43}.",
    "sub.set": """
Sets the embedded {m} from the {r} instance @p src with {r}_set (blocks move
from @p src); state flag 2 on a tracked handle; sets the modified mark.
Errors: 22 @p src null, an error sink or no {r} instance (nothing changes);
{E43}; {trk}.""",
    "sub.set_value": """
Sets the kind (a KVO_ADDR_TYPE_* value); the member references are not
touched. State flag 2 on a tracked handle; sets the modified mark.
Errors: 43 a value that addr_type does not accept, or {E43}; {trk}.""",

    # ---- member references (ip_address) ----------------------------------------------
    "ref.get": """
@return the {m} reference (an {r} instance, may be null) whatever the kind. It
is lent: the union still owns it. Errors: {E43}.""",
    "ref.set": """
Stores @p member (an {r} instance) as {m} and makes the kind {k}; the union
owns @p member from now on. A previous {m} is overwritten, not destroyed:
take it out first with {t}_{m}_get_detach. Tracked handle: state flag 2.
Errors: 22 the error sink, a @p member that is an error sink or no {r}
instance, or a null @p member on a tracked handle (nothing stored); 22 union or @p member not state tracked on a tracked handle
(stored anyway); {E43}.""",
    "ref.set_cr": "{t}_{m}_set with the _cr forms. @return the handle's stored error afterwards.",
    "ref.get_detach": """
Hands the live {m} back to the caller, who owns it from then on: the
reference is cleared, the kind becomes ADDRESS_NONE, the state flag 0, and
the modified mark is set.
@return the {r} instance; null, with nothing changed, when the kind is not {k}.
Errors: {trk} (checked first: nothing changes); {E43}.""",

    # ---- enumerations ---------------------------------------------------------------
    "enum.create": """
Creates an instance of {t} (16 bytes, value 0) from the handle's allocator and
counts it created.
@return the instance, or null when the allocator gave none (nothing recorded).""",
    "enum.create_internal": "{t}_create; while {t}_create_cr runs it returns the error sink instance where it would return null.",
    "enum.create_cr": """
{t}_create with the handle's _cr object id.
@return the instance; the error sink instance while an error is pending or
when the allocator gave none (then 12 in the handle if none was pending).""",
    "enum.initialize": """
Initialises {t} memory that the caller provides (a parent's embedded member):
header and variant; nothing is counted. No slot test; the slot receives the
domain lookup's error, or 22 for a null instance.
@param ti the type info record (_{t}_type_info_internal)
@param log_writes non-zero: header stores are announced to the write-log hook
@param add_flags instance flag bits ORed in (0x04: nested)
@p skip_count and @p sttr_base are not used.""",
    "enum.set_instance_embedded": "Sets the instance's embedded bit (0x02).",
    "enum.get_oid_count": "@return 0: no object-id references. Errors: 22 null instance.",
    "enum.get_object_references": "No table references: does nothing; @p refs and @p n_refs are not used. Errors: 22 null instance.",
    "enum.destroy": "Destroys an instance made by {t}_create: counts it destroyed and releases it. Null and the error sink are ignored.",
    "enum.destroy_internal": "{t}_destroy's worker. @param release 0: does nothing at all (an embedded member).",
    "enum.destroy_cr": "{t}_destroy with the handle's _cr object id.",
    "enum.adjust_variant": "Lets the runtime adjust the instance's variant. @return ozmlib_adjust_variant's result.",
    "enum.sizeof": "@return the instance size, {size} bytes.",
    "enum.get": "@return @p inst itself.",
    "enum.backpropagate": "Collects and clears the modified mark. @return 1 when it was set, else 0 (also for null).",
    "enum.print_cr": """
{t}_print with indent 0, "{t}" as name, the _cr object id and the stored error.
@return characters written, or 0xFFFFFFFF when the stored error is set afterwards.""",
    "enum.toxml_cr": """
{t}_to_xml with "{t}" as element name, the _cr object id and the stored error.
@return characters written, or 0xFFFFFFFF when the stored error is set afterwards.""",
    "enum.map_to_user_value": "@return @p value unchanged.",
    "enum.map_to_internal_value": "@return the form in which @p value travels: {wire}",
    "enum.compare": """
@return a's value minus b's, clamped to the int32_t range (so its sign is always right);
null is less than any instance, two nulls 0.""",
    "enum.hash": "@return a hash of the value from @p seed; @p seed for null.",
    "enum.len": "@return 5, the length of the marshalled form (variant, u32 value).",
    "enum.len_cr": "@return 5, or 0 while the handle has an error pending.",
    "enum.get_value": "@return the value (KVO_{T}_*). Errors: 22 null instance (returns 0).",
    "enum.set": """
Copies all 16 bytes of @p src over @p dst (header included) and sets the
modified mark. Errors: 22 @p src null or not a {t} instance; 43 a value {t}
does not accept, on an instance of variant 0 or less (@p dst unchanged).""",
    "enum.set_value": """
Sets the value (a KVO_{T}_* constant) and the modified mark.
Errors: 43 a value {t} does not accept ({accepts}), on an instance of
variant 0 or less (unchanged).""",
    "enum.is_valid_cr": """
@return 0 when the domain's variant for {t} is 0 or less and @p value, taken
signed, is not accepted ({accepts}) and not negative; else 1. The handle's
stored error receives the domain lookup's error.""",
    "enum.marshal": """
Marshals @p inst into @p buf: wire variant (1 byte, 0 or below), value
(4 bytes){wire_note}.
@param room bytes available @return bytes written (5).
Errors: 12 @p room below 1 (nothing written); 43 instance variant above the
domain's (the form is still written); codec errors when the room runs out.""",
    "enum.unmarshal": """
Reads a marshalled {t} into @p inst; any u32 is stored as read{wire_back}, without a
value check. Sets the type info pointer and the instance variant.
@param room bytes available @param opt passed to the u32 codec
@return bytes consumed. Errors: 12 @p room below 1; codec errors.""",
    "enum.print": """
Prints "<indent><name>@{t}:" and the enumerator's name with a newline, or
"Enum value out of range" (no newline) for a value that is no enumerator.
@return characters written; a text cut to @p room sets 28.""",
    "enum.to_xml": """
Writes the element @p name holding the enumerator's empty element
(`<NAME/>`), or `<{t} value out of range/>`. @p state is not used.
@return characters written; a text cut to @p room sets 28.""",
    "enum.from_xml": """
Reads the value from @p doc: the first enumerator, in declaration order,
whose empty element exists below @p path (its content is not read). None
found: no error in the slot, the value unchanged (2 left in the handle).
Errors: the element lookup's other errors end the read ("Failed xpath: <path>"
in @p msg when not null).""",

    # ---- channel_state ------------------------------------------------------------
    "flag.create": """
Creates a channel_state instance (24 bytes, no flag on) and counts it created.
@return the instance, or null when the allocator gave none.""",
    "flag.sizeof": "@return the instance size, 24 bytes.",
    "flag.len": "@return 6, the length of the marshalled form (variant, jump, flag byte).",
    "flag.len_cr": "@return 6, or 0 while the handle has an error pending.",
    "flag.in_range": "@return 1 when @p value is a bit number (below KVO_CHANNEL_STATE_COUNT), else 0.",
    "flag.get_value": """
@return KVO_CHANNEL_STATE_MASK(@p bit) when flag @p bit
(a KVO_CHANNEL_STATE_* bit number) is on, else 0. No clear of the last error.
Errors: 43 @p bit 5 or above, or null instance.""",
    "flag.get_cr": "channel_state_get_value with the stored error as slot; 0 while an error is pending.",
    "flag.set_value": """
Turns flag @p bit (a KVO_CHANNEL_STATE_* bit number) on when @p on is non-zero,
off otherwise, and sets the modified mark (also when @p bit 5 or above
changes nothing on an instance of variant above 0).
Errors: 43 @p bit 5 or above on an instance of variant 0 or less.""",
    "flag.set_cr": "channel_state_set_value with the _cr forms. @return the handle's stored error afterwards.",
    "flag.set": "Copies all 24 bytes of @p src over @p dst and sets the modified mark. Errors: 22 @p src null or not a channel_state instance.",
    "flag.compare": "@return a's flag byte minus b's; null is less than any instance, two nulls 0.",
    "flag.hash": "@return a hash of the flag byte from @p seed; @p seed for null.",
    "flag.is_valid_cr": "@return 0 when the domain's variant is 0 or less and @p value is above 4, else 1.",
    "flag.marshal": """
Marshals @p inst: wire variant (1 byte), variant jump (4 bytes), flag byte.
@return bytes written (6).
Errors: 12 @p room below 1; 90 no room for the flag byte (the jump is still
written); 43 instance variant above the domain's (still written).""",
    "flag.unmarshal": """
Reads a marshalled channel_state into @p inst; bytes a newer writer added are
stepped over through the variant jump. @p opt is not used.
@return bytes consumed. Errors: 12 @p room below 1; codec errors.""",
    "flag.print": """
Prints "<indent><name>@channel_state:", the name of every flag that is on,
each followed by a space, and a newline.
@return characters written; a text cut to @p room sets 28.""",
    "flag.to_xml": """
Writes the element @p name holding one empty element per flag that is on
(`<CHANNEL_STATE_CONNECTED/>` ...). @p state is not used.
@return characters written.""",
    "flag.from_xml": """
Turns on every flag whose empty element exists below @p path; flags without
an element keep their state (none found: 2 stays in the handle, not in the slot).
Errors: the element lookup's errors other than 2 end the read ("Failed xpath:
<path>" in @p msg when not null).""",

    # ---- bundle -------------------------------------------------------------------
    "bundle.kvo_comm_typeinfo_initialize": """
Installs the bundle's per-handle copies of the type info records in the
handle (the runtime calls it when a handle keeps per-handle type info).
Errors: the runtime's, in @p slot.""",
    "bundle.kvo_comm_type_variant_dump": "Prints every type's variant usage counters through @p print.",
    "bundle.kvo_comm_bundle_handler_register": "Keeps @p handler as the bundle's one handler (never called by the library). @return the handler held before.",
    "bundle.kvo_comm_bundle_handler_unregister": "Forgets the bundle's handler. @return the handler held before.",
    "bundle.ozm_kvo_comm_type_trace_init": "Registers the library's trace module with the trace facility. @return the trace facility's result.",
}

ERR = {"E43": _E43, "trk": _TRK, "flag": _FLAG}


def _reflow(text):
    """Lines of at most 90 characters; a paragraph starts at each line that
    begins with a command and after "@par Errors"."""
    text = re.sub(r"\s*Errors: ", "\n@par Errors\n", text.strip())
    text = re.sub(r"(?<=\S) +(@(?:return|param)\b)", r"\n\1", text)
    blocks = []
    for line in text.splitlines():
        if not blocks or line.startswith("@") or blocks[-1] == "@par Errors":
            blocks.append(line.strip())
        else:
            blocks[-1] += " " + line.strip()
    lines = []
    for b in blocks:
        lines += textwrap.wrap(b, 90, break_on_hyphens=False, break_long_words=False) or [""]
    return lines


def _comment(text):
    lines = _reflow(text)
    if len(lines) == 1 and len(lines[0]) <= 92:
        return [f"/** {lines[0]} */"]
    return ["/**"] + [(" * " + line).rstrip() for line in lines] + [" */"]


def render(fn, values):
    """The doc comment of one Fn (list of lines), or [] when it has none."""
    if fn.doc is None:
        return []
    text = TEMPLATES[fn.doc]
    fields = dict(ERR)
    fields.update(t=fn.type or "", m=fn.member or "", T=(fn.type or "").upper())
    fields.update(values.get(fn.type, {}))
    fields.update(fn.info or {})
    return _comment(text.format(**fields))


def type_block(tname, text):
    """The opening of a type's member group: @name, the type's notes, @{."""
    body = [f"@name {tname}"] + _reflow(text) + ["@{"]
    return ["/**"] + [(" * " + line).rstrip() for line in body] + [" */"]
