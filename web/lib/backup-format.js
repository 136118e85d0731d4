// The cloud backup archive, format 3: record keys, value checks by kind,
// archive validation, change lists, merging with the conflict rules, live
// values, acknowledgement, upload parts and the fingerprint that names
// conflict copies. Pure functions without state: no input is changed, and no
// output shares an object with an input. The account service applies the same
// rules; both pass the shared cases under tests/vectors/backup/.

/** The archive format this module reads and writes. */
export const FORMAT = 3;

/** The largest number of UTF-16 code units in one upload part. */
export const BACKUP_PART_SIZE = 90000;

/** The longest record key, in UTF-16 code units. */
export const MAX_KEY_LENGTH = 1800;

export const messages = Object.freeze({
  badIdentifier: 'Invalid backup item identifier.',
  unsupported: 'Unsupported backup item.',
  badReference: 'Invalid verse reference.',
  badValue: 'Invalid backup item value.',
  badField: 'Invalid backup item field.',
  badNote: 'Invalid Jotter entry.',
  badReading: 'Invalid reading item.',
  badGame: 'Invalid game progress.',
  badProgress: 'Invalid reading progress.',
  badMetadata: 'Invalid record metadata.',
  badFormat: 'Unsupported backup format.',
  badRevision: 'Invalid backup revision.',
  badChanges: 'Invalid backup changes.',
  badChange: 'Invalid backup change.',
  badUpload: 'Invalid backup upload text.',
});

/** The 24 kinds of record, in their fixed order. */
export const KINDS = Object.freeze([
  'bookmark', 'excerpt', 'label', 'highlight', 'webhighlight', 'verse', 'note', 'noteinfo',
  'folder', 'day', 'chapter', 'cleared', 'devotion', 'level', 'levelinfo', 'wins', 'hints',
  'wallet', 'daily', 'wisdom', 'position', 'mobileday', 'imported', 'unmapped',
]);
const kinds = new Set(KINDS);
const verseKinds = new Set(['bookmark', 'excerpt', 'label', 'highlight', 'verse']);
const textKinds = new Set(['verse', 'label', 'highlight', 'webhighlight', 'excerpt']);
const countKinds = new Set(['level', 'wins', 'hints']);
const flagKinds = new Set(['bookmark', 'day', 'chapter', 'cleared', 'devotion', 'folder', 'imported']);
const objectKinds = new Set([
  'daily', 'wisdom', 'position', 'noteinfo', 'levelinfo', 'wallet', 'mobileday', 'unmapped',
]);
const forbiddenIds = new Set(['__proto__', 'constructor', 'prototype']);
const fieldNameForm = /^[A-Za-z][A-Za-z0-9_]{0,48}$/;
const forbiddenFields = new Set(['constructor', 'prototype']);
const verseKeyForm = /^([1-9][0-9]?):([1-9][0-9]{0,2}):([1-9][0-9]{0,2})$/;
/**
 * A canonical id part: unreserved characters as themselves, every other byte
 * as an upper-case escape (never one of a character that stands for itself).
 */
const idPartForm = /^(?:[A-Za-z0-9\-_.!~*'()]|%(?:[01][0-9A-F]|2[02-6BCF]|3[A-F]|40|5[B-E]|60|7[B-DF]|[89A-F][0-9A-F]))*$/;

/**
 * @typedef {null | string | number | boolean | { [field: string]: null | string | number | boolean }} BackupValue
 * @typedef {{ rev: number, value: BackupValue }} BackupRecord
 * @typedef {{ format: 3, revision: number, records: Record<string, BackupRecord> }} BackupArchive
 * @typedef {{ key: string, base: number, value: BackupValue }} BackupChange
 * @typedef {Record<string, BackupRecord>} Checkpoint
 * @typedef {Record<string, BackupValue>} ValueMap
 */

const has = (object, key) => Object.prototype.hasOwnProperty.call(object, key);
const isMap = (value) => typeof value === 'object' && value !== null && !Array.isArray(value);
const isCount = (value) => Number.isSafeInteger(value) && value >= 0;
/** A value whose canonical text is its own: a text, true or false, a finite number or null. */
const isFlatField = (value) =>
  value === null ||
  typeof value === 'string' ||
  typeof value === 'boolean' ||
  (typeof value === 'number' && Number.isFinite(value));

function fail(message) {
  throw new Error(message);
}

/** Sets an own entry, even one named `__proto__`, without touching the prototype. */
function put(map, key, value) {
  if (key === '__proto__') {
    Object.defineProperty(map, key, { value, writable: true, enumerable: true, configurable: true });
  } else {
    map[key] = value;
  }
}

/** The own entry under a key, or undefined; never an inherited one. */
const own = (map, key) => (has(map, key) ? map[key] : undefined);

/**
 * A deep copy of a JSON-like value that keeps every object's field order.
 * Walks with its own stack, so no nesting depth overflows the call stack; an
 * object met twice is copied once.
 * @template T
 * @param {T} value
 * @returns {T}
 */
function clone(value) {
  if (typeof value !== 'object' || value === null) return value;
  if (!Array.isArray(value)) {
    // Record values are flat objects: copy those in one step.
    let flat = true;
    for (const key in value) {
      const field = value[key];
      if (typeof field === 'object' && field !== null) {
        flat = false;
        break;
      }
    }
    // Spreading defines own fields, so even one named __proto__ stays data.
    if (flat) return { ...value };
  }
  const copies = new Map();
  const copyOf = (source) => {
    let copy = copies.get(source);
    if (copy === undefined) {
      copy = Array.isArray(source) ? [] : {};
      copies.set(source, copy);
      stack.push(source);
    }
    return copy;
  };
  const stack = [];
  const root = copyOf(value);
  while (stack.length > 0) {
    const source = stack.pop();
    const target = copies.get(source);
    for (const key of Object.keys(source)) {
      const field = source[key];
      put(target, key, typeof field === 'object' && field !== null ? copyOf(field) : field);
    }
  }
  return root;
}

/**
 * A copy of a value with every object's fields sorted by their names as
 * UTF-16 code units: the value read back from its canonical text. Its JSON
 * text is the canonical text, except where field names look like list
 * positions (the engine puts those first), which is why `canonicalText`
 * writes the text itself.
 * @param {unknown} value
 */
export function stable(value) {
  const text = canonicalText(value);
  return text === undefined ? undefined : JSON.parse(text);
}

/** JSON's own text of a string or number: RFC 8785 writes both the same way. */
const scalarText = (value) => JSON.stringify(value);
const omitted = (value) =>
  value === undefined || typeof value === 'function' || typeof value === 'symbol';

/**
 * The canonical JSON text of a value: fields sorted by UTF-16 code units, no
 * white space, strings and numbers as RFC 8785 writes them (only the quotation
 * mark, the reverse solidus and control characters escaped, lone surrogates
 * as lower-case \u escapes, numbers in their shortest round-trip form).
 * Fields that JSON leaves out (undefined, functions) are left out here too.
 * @param {unknown} value
 * @returns {string | undefined} undefined only for a value JSON cannot write
 */
export function canonicalText(value) {
  if (omitted(value)) return undefined;
  const parts = [];
  const open = new Set();
  /** Tasks, last first: a value to write, or a text (or a closing mark) to emit. */
  const tasks = [{ value }];
  while (tasks.length > 0) {
    const task = tasks.pop();
    if (typeof task === 'string') {
      parts.push(task);
      continue;
    }
    if (task.leave) {
      open.delete(task.leave);
      parts.push(task.close);
      continue;
    }
    const item = task.value;
    if (typeof item === 'bigint') fail(messages.badValue);
    if (typeof item !== 'object' || item === null) {
      parts.push(item === null || omitted(item) ? 'null' : scalarText(item));
      continue;
    }
    if (open.has(item)) fail(messages.badValue);
    open.add(item);
    if (Array.isArray(item)) {
      parts.push('[');
      tasks.push({ leave: item, close: ']' });
      for (let index = item.length - 1; index >= 0; index -= 1) {
        tasks.push({ value: item[index] });
        if (index > 0) tasks.push(',');
      }
      continue;
    }
    const keys = Object.keys(item)
      .filter((key) => !omitted(item[key]))
      .sort();
    parts.push('{');
    tasks.push({ leave: item, close: '}' });
    for (let index = keys.length - 1; index >= 0; index -= 1) {
      tasks.push({ value: item[keys[index]] });
      tasks.push(`${scalarText(keys[index])}:`);
      if (index > 0) tasks.push(',');
    }
  }
  return parts.join('');
}

/** @returns {BackupArchive} a new archive: format 3, revision 0, no records. */
export function blankArchive() {
  return { format: FORMAT, revision: 0, records: {} };
}

/** @returns {Checkpoint} a new empty checkpoint. */
export function blankCheckpoint() {
  return {};
}

/**
 * Whether a text is a strict verse key: book 1–66, chapter 1–150 and verse
 * 1–176, without leading zeros.
 * @param {unknown} text
 */
export function validRef(text) {
  if (typeof text !== 'string') return false;
  const match = verseKeyForm.exec(text);
  return match !== null && +match[1] <= 66 && +match[2] <= 150 && +match[3] <= 176;
}

/**
 * The record key of an item: the kind, "/" and the id percent-encoded as
 * UTF-8 (every character but A–Z a–z 0–9 - _ . ! ~ * ' ( ) as upper-case %XX).
 * The kind is not checked. An id holding an unpaired surrogate has no UTF-8
 * form and so no record key: it is refused like any other unsupported item.
 * @param {string} kind
 * @param {string} id
 * @returns {string}
 */
export function recordKey(kind, id) {
  try {
    return `${kind}/${encodeURIComponent(typeof id === 'string' ? id : String(id))}`;
  } catch {
    return fail(messages.unsupported);
  }
}

/**
 * The kind and decoded id of a valid record key. A key whose id part is not
 * percent-encoded UTF-8 names no id and is refused as unsupported.
 * @param {unknown} key
 * @returns {{ kind: string, id: string }}
 */
export function unpack(key) {
  if (typeof key !== 'string' || key.length > MAX_KEY_LENGTH) fail(messages.badIdentifier);
  const slash = key.indexOf('/');
  if (slash <= 0) fail(messages.badIdentifier);
  const kind = key.slice(0, slash);
  const part = key.slice(slash + 1);
  // Canonical means that encoding the decoded id gives the part back: only
  // unreserved characters and upper-case escapes, no escape of a character
  // that stands for itself, and escapes that decode as UTF-8 (which then
  // encode back to the same bytes).
  if (!kinds.has(kind) || !idPartForm.test(part)) fail(messages.unsupported);
  let id = part;
  if (part.includes('%')) {
    try {
      id = decodeURIComponent(part);
    } catch {
      fail(messages.unsupported);
    }
  }
  if (id === '' || forbiddenIds.has(id)) fail(messages.unsupported);
  return { kind, id };
}

/**
 * Whether two values have the same canonical JSON text.
 * @param {unknown} a
 * @param {unknown} b
 */
export function equal(a, b) {
  if (isFlatField(a) && isFlatField(b)) return a === b;
  if (isFlatObject(a) && isFlatObject(b)) {
    const keys = Object.keys(a);
    if (keys.length !== Object.keys(b).length) return false;
    return keys.every((key) => has(b, key) && a[key] === b[key]);
  }
  return canonicalText(a) === canonicalText(b);
}


/**
 * Answers nothing when the key is valid and the value fits its kind; throws
 * the first failure's message otherwise. A null value (a deletion) fits every
 * kind whose id is valid.
 * @param {unknown} key
 * @param {unknown} value
 */
export function checkValue(key, value) {
  checkedItem(key, value);
}

/** `checkValue`, answering the unpacked key. */
function checkedItem(key, value) {
  const item = unpack(key);
  const { kind, id } = item;
  if (verseKinds.has(kind) && !validRef(id)) fail(messages.badReference);
  if (value === null) return item;
  const object = isMap(value);
  if (!object && !isFlatField(value)) fail(messages.badValue);
  if (object) {
    for (const field of Object.keys(value)) {
      if (!fieldNameForm.test(field) || forbiddenFields.has(field) || !isFlatField(value[field])) {
        fail(messages.badField);
      }
    }
  }
  if (kind === 'note') {
    if (!object || !['title', 'body', 'folder'].every((field) => typeof value[field] === 'string')) {
      fail(messages.badNote);
    }
  } else if (textKinds.has(kind)) {
    if (typeof value !== 'string') fail(messages.badReading);
  } else if (countKinds.has(kind)) {
    if (!isCount(value)) fail(messages.badGame);
  } else if (flagKinds.has(kind)) {
    if (value !== true) fail(messages.badProgress);
  } else if (objectKinds.has(kind)) {
    if (!object) fail(messages.badMetadata);
  }
  return item;
}

/** A flat object: every field a text, true or false, a finite number or null. */
function isFlatObject(value) {
  if (!isMap(value)) return false;
  for (const key of Object.keys(value)) if (!isFlatField(value[key])) return false;
  return true;
}

/** The shape an archive must have before its records are read. */
function checkArchiveShape(archive) {
  if (
    !isMap(archive) ||
    archive.format !== FORMAT ||
    !isCount(archive.revision) ||
    !isMap(archive.records)
  ) {
    fail(messages.badFormat);
  }
}

const isRecordWithin = (record, revision) =>
  isMap(record) && Number.isSafeInteger(record.rev) && record.rev >= 1 && record.rev <= revision && has(record, 'value');

/**
 * Answers the same archive when it is valid, else throws the first failure's
 * message, checking the records in their order.
 * @param {unknown} archive
 * @returns {BackupArchive}
 */
export function validateArchive(archive) {
  checkArchiveShape(archive);
  const { records, revision } = archive;
  for (const key of Object.keys(records)) {
    const record = records[key];
    if (!isRecordWithin(record, revision)) fail(messages.badRevision);
    checkValue(key, record.value);
  }
  return archive;
}

/** A map argument (a value map or a checkpoint) must be an object that is not a list. */
function checkMap(map) {
  if (!isMap(map)) fail(messages.badChanges);
}

/** The keys of a value map in order, then the keys only the second map has, in its order. */
function unionKeys(values, other) {
  const keys = Object.keys(values);
  for (const key of Object.keys(other)) if (!has(values, key)) keys.push(key);
  return keys;
}

/**
 * The change list that brings the archive from the checkpoint to the value
 * map: new and changed items with the rev this device last saw (0 for none),
 * and a deletion for every acknowledged item that the value map lacks.
 * @param {ValueMap} values
 * @param {Checkpoint} checkpoint
 * @returns {BackupChange[]}
 */
export function changesFor(values, checkpoint) {
  checkMap(values);
  checkMap(checkpoint);
  const changes = [];
  for (const key of unionKeys(values, checkpoint)) {
    const value = has(values, key) ? values[key] : null;
    const earlier = own(checkpoint, key);
    if (earlier !== undefined && !isRecordWithin(earlier, Number.MAX_SAFE_INTEGER)) fail(messages.badRevision);
    if (earlier === undefined ? value === null : equal(earlier.value, value)) continue;
    checkValue(key, value);
    changes.push({ key, base: earlier === undefined ? 0 : earlier.rev, value: clone(value) });
  }
  return changes;
}

/**
 * The FNV-1a hash and the times-33-with-XOR hash of a text's UTF-16 code
 * units, each in base 36, joined by "-".
 * @param {string} text
 */
export function fingerprint(text) {
  let fnv = 2166136261;
  let times33 = 5381;
  for (let index = 0; index < text.length; index += 1) {
    const unit = text.charCodeAt(index);
    fnv = Math.imul(fnv ^ unit, 16777619) >>> 0;
    times33 = (Math.imul(times33, 33) ^ unit) >>> 0;
  }
  return `${fnv.toString(36)}-${times33.toString(36)}`;
}

/**
 * Keeps a conflicting reflection beside the archive's version: as a `note`
 * named after the fingerprint of its key and value, under the first free
 * suffix, unless a record with an equal value (or a deletion) already stands
 * under one of the names tried before it.
 * @param {Record<string, BackupRecord>} records the merge's new record map, changed in place
 * @param {string} key the conflicting change's record key
 * @param {string} kind `note` or `verse`
 * @param {string} id the change's id
 * @param {BackupValue} value the change's value
 * @param {number} revision the merge's new revision
 */
export function preserveNote(records, key, kind, id, value, revision) {
  const copy =
    kind === 'verse' ? { title: `Verse note (${id})`, body: value, folder: 'Restored notes' } : clone(value);
  const name = `recovered-${fingerprint(`${key}\n${canonicalText(copy)}`)}`;
  for (let suffix = 0; ; suffix += 1) {
    const candidate = recordKey('note', suffix === 0 ? name : `${name}-${suffix}`);
    const record = own(records, candidate);
    if (record === undefined) {
      records[candidate] = { rev: revision, value: copy };
      return;
    }
    if (record.value === null || equal(record.value, copy)) return;
  }
}

/** Whether a change has the shape a merge accepts. */
function isChangeWithin(change, revision, seen) {
  return (
    isMap(change) &&
    typeof change.key === 'string' &&
    has(change, 'value') &&
    isCount(change.base) &&
    change.base <= revision &&
    !seen.has(change.key)
  );
}

/**
 * A new archive with the changes applied at the next revision, by the
 * conflict rules; the given archive is never changed.
 * @param {BackupArchive} archive
 * @param {BackupChange[]} changes
 * @param {{ keepLocal?: boolean }} [options] keepLocal: a conflicting change of
 *   a kind without a rule of its own overwrites a live archive record
 * @returns {BackupArchive}
 */
export function mergeChanges(archive, changes, options = {}) {
  validateArchive(archive);
  if (!Array.isArray(changes)) fail(messages.badChanges);
  const keepLocal = isMap(options) && options.keepLocal === true;
  const records = {};
  for (const key of Object.keys(archive.records)) {
    const { rev, value } = archive.records[key];
    records[key] = { rev, value: clone(value) };
  }
  const revision = archive.revision + 1;
  const seen = new Set();
  for (const change of changes) {
    if (!isChangeWithin(change, archive.revision, seen)) fail(messages.badChange);
    const { key, base, value } = change;
    seen.add(key);
    const { kind, id } = checkedItem(key, value);
    const current = own(records, key);
    if (current === undefined ? value === null : equal(current.value, value)) continue;
    if (current === undefined || current.rev === base) {
      records[key] = { rev: revision, value: clone(value) };
      continue;
    }
    if (value === null) continue;
    if (kind === 'note' || kind === 'verse') {
      if (current.value === null && base === 0) continue;
      preserveNote(records, key, kind, id, value, revision);
    } else if ((kind === 'level' || kind === 'wins') && current.value !== null) {
      const larger = Math.max(value, current.value);
      if (larger !== current.value) records[key] = { rev: revision, value: larger };
    } else if (keepLocal && current.value !== null) {
      records[key] = { rev: revision, value: clone(value) };
    }
  }
  return { format: FORMAT, revision, records };
}

/**
 * The value map of the archive's live records, in the archive's record order.
 * @param {BackupArchive} archive
 * @returns {ValueMap}
 */
export function liveValues(archive) {
  checkArchiveShape(archive);
  const values = {};
  for (const key of Object.keys(archive.records)) {
    const record = archive.records[key];
    if (!isMap(record) || record.value === null || record.value === undefined) continue;
    put(values, key, clone(record.value));
  }
  return values;
}

/**
 * The new checkpoint after the device's value map met the archive: the
 * archive's record wherever it agrees with the value map (an agreed deletion
 * included), else the previous checkpoint's record. Keys that only the
 * archive has never enter it.
 * @param {ValueMap} values
 * @param {Checkpoint} previous
 * @param {BackupArchive} archive
 * @returns {Checkpoint}
 */
export function acknowledge(values, previous, archive) {
  checkMap(values);
  checkMap(previous);
  checkArchiveShape(archive);
  const checkpoint = {};
  for (const key of unionKeys(values, previous)) {
    const value = has(values, key) ? values[key] : null;
    const record = own(archive.records, key);
    if (isMap(record) && has(record, 'value') && equal(record.value, value)) {
      put(checkpoint, key, { rev: record.rev, value: clone(record.value) });
    } else if (has(previous, key)) {
      put(checkpoint, key, clone(previous[key]));
    }
  }
  return checkpoint;
}

/**
 * The text cut into parts of at most `size` UTF-16 code units, never between
 * the two halves of a surrogate pair (unless a part of one unit must hold one).
 * @param {string} text
 * @param {number} [size]
 * @returns {string[]}
 */
export function splitText(text, size = BACKUP_PART_SIZE) {
  if (typeof text !== 'string' || !Number.isSafeInteger(size) || size < 1) fail(messages.badUpload);
  const parts = [];
  let start = 0;
  while (start < text.length) {
    let end = Math.min(start + size, text.length);
    const last = text.charCodeAt(end - 1);
    if (end < text.length && last >= 0xd800 && last <= 0xdbff && end - 1 > start) end -= 1;
    parts.push(text.slice(start, end));
    start = end;
  }
  return parts;
}
