// The workspace as backup records and back: the value map that describes a
// workspace record, the record rebuilt from a value map, and the merge of two
// workspaces through the archive's conflict rules. Reader settings and the
// last opened chapter never travel: they stay on the device.
import { defaultData, validateData, highlightPalette } from './core.js';
import {
  blankArchive,
  changesFor,
  mergeChanges,
  messages as formatMessages,
  recordKey,
  unpack,
  validRef,
} from './backup-format.js';

/**
 * @typedef {import('./core/workspace-record.js').WorkspaceRecord} WorkspaceRecord
 * @typedef {import('./backup-format.js').ValueMap} ValueMap
 */

const VERSE_NOTE_PREFIX = 'verse:';
const READER_INFO_PREFIX = 'reader:';
const OTHER_INFO_PREFIX = 'mobile:';
const DEFAULT_VERSE_FOLDER = 'Verse notes';
const NO_STAMP_TIME = '1970-01-01T00:00:00.000Z';

const has = (object, key) => Object.prototype.hasOwnProperty.call(object, key);
const isMap = (value) => typeof value === 'object' && value !== null && !Array.isArray(value);
const own = (map, key) => (isMap(map) && has(map, key) ? map[key] : undefined);
const nonEmptyText = (value) => typeof value === 'string' && value !== '';

/** Sets an own entry, even one named `__proto__`, without touching the prototype. */
function put(map, key, value) {
  if (key === '__proto__') {
    Object.defineProperty(map, key, { value, writable: true, enumerable: true, configurable: true });
  } else {
    map[key] = value;
  }
}

/** The id a reflection's records use: its verse key for a verse reflection, else none. */
function verseKeyOf(noteId) {
  if (!noteId.startsWith(VERSE_NOTE_PREFIX)) return null;
  const key = noteId.slice(VERSE_NOTE_PREFIX.length);
  return validRef(key) ? key : null;
}

/**
 * The value map that describes a validated workspace record, in a fixed
 * order; a later record under the same key replaces the earlier value in its
 * place. Settings and the last chapter are not part of it.
 * @param {WorkspaceRecord} model
 * @returns {ValueMap}
 */
export function workspaceValues(model) {
  const values = {};
  // A record key always holds its kind and "/", so no key can reach the prototype.
  const add = (kind, id, value) => {
    values[recordKey(kind, id)] = value;
  };
  for (const note of model.notes) {
    const verseKey = verseKeyOf(note.id);
    if (verseKey) add('verse', verseKey, note.body);
    else add('note', note.id, { title: note.title, body: note.body, folder: note.folder });
    const info = {
      updated: note.updatedAt,
      context: note.context || '',
      book: note.passage ? note.passage.book : null,
      chapter: note.passage ? note.passage.chapter : null,
    };
    if (verseKey) {
      info.title = note.title;
      info.folder = note.folder;
    }
    add('noteinfo', READER_INFO_PREFIX + note.id, info);
  }
  for (const bookmark of model.bookmarks) {
    add('bookmark', bookmark.id, true);
    if (bookmark.text) add('excerpt', bookmark.id, bookmark.text);
  }
  for (const [verse, name] of Object.entries(model.highlights)) add('highlight', verse, highlightPalette[name]);
  for (const [date, day] of Object.entries(model.progress)) {
    if (day.complete) add('day', date, true);
    for (const chapter of day.chapters) add('chapter', `${date}:${chapter}`, true);
  }
  for (const date of model.devotionRead) add('devotion', date, true);
  for (const [id, wins] of Object.entries(model.gameWins)) {
    if (wins <= 0) continue;
    add('wins', id, wins);
    add('cleared', id, true);
  }
  for (const [date, hints] of Object.entries(model.hints)) add('hints', date, hints);
  for (const folder of model.folders) add('folder', folder, true);
  return values;
}

/**
 * A time value as an ISO 8601 UTC time with milliseconds, or null when it is
 * no date-time or one whose date the workspace cannot hold (before the year
 * 1000 or after 9999).
 * @param {unknown} value a time text or milliseconds since 1970
 */
function isoTime(value) {
  if (typeof value !== 'string' && typeof value !== 'number') return null;
  const time = new Date(value);
  if (Number.isNaN(time.getTime())) return null;
  const year = time.getUTCFullYear();
  return year >= 1000 && year <= 9999 ? time.toISOString() : null;
}

const present = (value) => value !== undefined && value !== null && value !== '';

/** The colour name of a stored colour, the first match in palette order, or null. */
function colourName(value) {
  if (typeof value !== 'string') return null;
  const colour = value.toUpperCase();
  for (const [name, code] of Object.entries(highlightPalette)) if (code === colour) return name;
  return null;
}

const numbersOf = (verseKey) => verseKey.split(':').map(Number);

/**
 * Rebuilds a workspace record from a value map. `current` is the device's
 * record: its settings and last chapter are kept, and its reflection times
 * stand in where the records carry none; `stamp` is the time of reflections
 * that have no time at all.
 * @param {WorkspaceRecord} current
 * @param {ValueMap} values
 * @param {string | number} [stamp] a time text or milliseconds since 1970
 * @returns {WorkspaceRecord}
 */
export function projectWorkspace(current, values, stamp) {
  const record = defaultData();
  record.folders = [];
  record.settings = own(current, 'settings');
  record.lastPassage = own(current, 'lastPassage');
  const version = own(record.settings, 'version');
  const deviceTimes = new Map();
  const deviceNotes = own(current, 'notes');
  if (Array.isArray(deviceNotes)) {
    for (const note of deviceNotes) {
      if (isMap(note) && !deviceTimes.has(note.id)) deviceTimes.set(note.id, note.updatedAt);
    }
  }
  const stampTime = isoTime(stamp) ?? NO_STAMP_TIME;
  const valueOf = (kind, id) => own(values, recordKey(kind, id));
  const progressDay = (date) => {
    if (!has(record.progress, date)) put(record.progress, date, { chapters: [], complete: false });
    return record.progress[date];
  };
  const highlight = (verse, colour) => {
    const name = colourName(colour);
    if (name) put(record.highlights, verse, name);
  };
  const raiseWins = (id, count) => {
    const earlier = has(record.gameWins, id) ? record.gameWins[id] : 0;
    put(record.gameWins, id, Math.max(earlier, count));
  };

  if (!isMap(values)) throw new Error(formatMessages.badFormat);
  for (const key of Object.keys(values)) {
    const { kind, id } = unpack(key);
    const value = values[key];
    switch (kind) {
      case 'note':
      case 'verse': {
        const isVerse = kind === 'verse';
        const noteId = isVerse ? VERSE_NOTE_PREFIX + id : id;
        const info = valueOf('noteinfo', READER_INFO_PREFIX + noteId);
        const other = valueOf('noteinfo', OTHER_INFO_PREFIX + id);
        const time = [own(info, 'updated'), deviceTimes.get(noteId), own(other, 'updated'), own(other, 'created')]
          .find(present);
        let passage = null;
        if (isVerse) {
          const [book, chapter] = numbersOf(id);
          passage = { book, chapter };
        } else if (own(info, 'book')) {
          passage = { book: own(info, 'book'), chapter: own(info, 'chapter') };
        }
        const title = own(info, 'title');
        const folder = own(info, 'folder');
        const context = own(info, 'context');
        record.notes.push({
          id: noteId,
          title: isVerse ? (nonEmptyText(title) ? title : `Verse note (${id})`) : own(value, 'title'),
          body: isVerse ? value : own(value, 'body'),
          folder: isVerse ? (nonEmptyText(folder) ? folder : DEFAULT_VERSE_FOLDER) : own(value, 'folder'),
          updatedAt: isoTime(time) ?? stampTime,
          passage,
          context: nonEmptyText(context) ? context : '',
        });
        break;
      }
      case 'bookmark': {
        const [book, chapter, verse] = numbersOf(id);
        const excerpt = valueOf('excerpt', id);
        const label = valueOf('label', id);
        const text = nonEmptyText(excerpt) ? excerpt : nonEmptyText(label) ? label : '';
        record.bookmarks.push({ id, book, chapter, verse, text });
        break;
      }
      case 'highlight':
        highlight(id, value);
        break;
      case 'webhighlight': {
        const colon = id.indexOf(':');
        const verse = id.slice(colon + 1);
        if (colon < 0 || id.slice(0, colon) !== version || !validRef(verse)) break;
        if (valueOf('highlight', verse) !== undefined) break;
        highlight(verse, value);
        break;
      }
      case 'day':
        progressDay(id.slice(0, 10)).complete = true;
        break;
      case 'chapter':
        progressDay(id.slice(0, 10)).chapters.push(id.slice(11));
        break;
      case 'devotion':
        record.devotionRead.push(id);
        break;
      case 'folder':
        record.folders.push(id);
        break;
      case 'cleared':
        raiseWins(id, 1);
        break;
      case 'wins':
        raiseWins(id, value);
        break;
      case 'hints':
        put(record.hints, id, value);
        break;
      default:
        // noteinfo, excerpt and label are read through the lookups above;
        // the kinds only other clients use are carried, never shown.
        break;
    }
  }
  return validateData(record);
}

/**
 * The union of two validated workspaces, merged as the archive merges a
 * device's changes: `current` wins every conflict except that a differing
 * reflection of `incoming` is kept as a conflict copy and the larger win
 * count stands. Nothing is deleted; settings and last chapter stay current's.
 * @param {WorkspaceRecord} current
 * @param {WorkspaceRecord} incoming
 * @returns {WorkspaceRecord}
 */
export function mergeWorkspaceFile(current, incoming) {
  // The archive of current's items, as merging its change list into a blank
  // archive gives it, built in one step: a value map holds no deletion and no
  // key twice, and changesFor checks every item. The archive stays inside
  // this function, so nothing below needs copies of its values.
  const base = blankArchive();
  base.revision = 1;
  for (const { key, value } of changesFor(workspaceValues(current), {})) base.records[key] = { rev: 1, value };
  // Incoming's change list against an empty checkpoint: every item with base
  // 0. The merge checks each change as changesFor would, in the same order.
  const changes = Object.entries(workspaceValues(incoming)).map(([key, value]) => ({ key, base: 0, value }));
  const merged = mergeChanges(base, changes, { keepLocal: false });
  const live = {};
  for (const [key, record] of Object.entries(merged.records)) if (record.value !== null) live[key] = record.value;
  return projectWorkspace(current, live, Date.now());
}
