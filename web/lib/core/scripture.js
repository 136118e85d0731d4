// The reader's pure rules: stepping between chapters across book boundaries,
// which translation the comparison shows, the verse key, the texts a verse is
// copied or quoted as, toggling a bookmark within the record's limit, and the
// scan of one book for a search text.
import { VERSIONS, MAX_BOOKMARKS } from './workspace-record.js';

/**
 * @typedef {import('./references.js').BookEntry} BookEntry
 * @typedef {{ verse: number, text: string }} VerseEntry
 * @typedef {Record<string, VerseEntry[]>} BookText
 * @typedef {{ book: number, chapter: number, verse: number, text: string }} SearchHit
 * @typedef {import('./workspace-record.js').BookmarkRecord} BookmarkRecord
 */

/**
 * The verse key of a verse: book, chapter and verse joined by colons (43:4:14).
 * @param {number} book
 * @param {number} chapter
 * @param {number} verse
 */
export function verseKey(book, chapter, verse) {
  return `${book}:${chapter}:${verse}`;
}

/**
 * The chapter `delta` chapters away (-1 or +1), across book boundaries; null
 * before the first chapter of the catalogue and after its last.
 * @param {BookEntry[]} books the catalogue, in canonical order
 * @param {number} book
 * @param {number} chapter
 * @param {number} delta
 * @returns {{ book: number, chapter: number } | null}
 */
export function adjacentChapter(books, book, chapter, delta) {
  const index = books.findIndex((entry) => entry.id === book);
  if (index < 0) return null;
  const next = chapter + delta;
  if (next < 1) {
    if (index === 0) return null;
    const previous = books[index - 1];
    return { book: previous.id, chapter: previous.chapters };
  }
  if (next > books[index].chapters) {
    if (index === books.length - 1) return null;
    return { book: books[index + 1].id, chapter: 1 };
  }
  return { book, chapter: next };
}

/**
 * The translation the comparison shows: the chosen one when it is a known code
 * other than the reading translation, else the first code of `VERSIONS` that
 * differs from the reading translation. The choice is never cleared, so it
 * comes back once the reading translation moves off it.
 * @param {string} reading
 * @param {string | undefined} chosen
 */
export function comparisonCode(reading, chosen) {
  if (typeof chosen === 'string' && Object.hasOwn(VERSIONS, chosen) && chosen !== reading) return chosen;
  return Object.keys(VERSIONS).find((code) => code !== reading);
}

/**
 * The text a verse is copied as: the verse as stored, then the reference line,
 * as "— John 3:16 (KJV)".
 * @param {VerseEntry} entry
 * @param {string} chapterText the chapter as `passage` writes it ("John 3")
 * @param {string} version the reading translation code
 */
export function verseCopyText(entry, chapterText, version) {
  return `${entry.text}\n— ${chapterText}:${entry.verse} (${version.toUpperCase()})`;
}

/**
 * The body a new reflection on a verse starts with: the verse in typographic
 * quotes, its reference, and an empty line to write on.
 * @param {VerseEntry} entry
 * @param {string} chapterText the chapter as `passage` writes it ("John 3")
 */
export function verseQuote(entry, chapterText) {
  return `\u201c${entry.text}\u201d\n— ${chapterText}:${entry.verse}\n\n`;
}

/**
 * Removes the bookmark with `entry.id` when there is one, else puts `entry` at
 * the front. A list already holding `limit` bookmarks takes no new one: a
 * record beyond the limit would be refused when it is next loaded.
 * The list is changed in place.
 * @param {BookmarkRecord[]} bookmarks
 * @param {BookmarkRecord} entry
 * @param {number} [limit]
 * @returns {'added' | 'removed' | 'full'}
 */
export function toggleBookmark(bookmarks, entry, limit = MAX_BOOKMARKS) {
  const index = bookmarks.findIndex((bookmark) => bookmark.id === entry.id);
  if (index >= 0) {
    bookmarks.splice(index, 1);
    return 'removed';
  }
  if (bookmarks.length >= limit) return 'full';
  bookmarks.unshift(entry);
  return 'added';
}

/**
 * Appends to `hits` every verse of one book whose text, lower-cased with the
 * locale's rules, holds `needle` (already lower-cased the same way), in
 * chapter and verse order. Empty texts never match; a missing chapter is
 * passed over.
 * @param {BookText} text
 * @param {BookEntry} entry the book's catalogue entry
 * @param {string} needle
 * @param {SearchHit[]} hits
 */
export function collectMatches(text, entry, needle, hits) {
  for (let chapter = 1; chapter <= entry.chapters; chapter += 1) {
    const verses = text[chapter];
    if (!Array.isArray(verses)) continue;
    for (const verse of verses) {
      if (verse.text && verse.text.toLocaleLowerCase().includes(needle)) {
        hits.push({ book: entry.id, chapter, verse: verse.verse, text: verse.text });
      }
    }
  }
}

/**
 * The verse texts of one book lower-cased with the locale's rules, chapter by
 * chapter in the order of `text`, for scanning the book again and again
 * without lower-casing it each time. Each verse is lower-cased on its own, as
 * `collectMatches` does, so a rule that looks at neighbouring letters sees
 * the same text.
 * @param {BookText} text
 * @param {BookEntry} entry the book's catalogue entry
 * @returns {(string[] | undefined)[]} indexed by chapter number
 */
export function lowerCaseBook(text, entry) {
  // Where the locale's rules are the default ones, the default lower-casing
  // gives the same texts several times quicker.
  const lower = lowersLikeDefault() ? (value) => value.toLowerCase() : (value) => value.toLocaleLowerCase();
  /** @type {(string[] | undefined)[]} */
  const lowered = [];
  for (let chapter = 1; chapter <= entry.chapters; chapter += 1) {
    const verses = text[chapter];
    if (!Array.isArray(verses)) continue;
    lowered[chapter] = verses.map((verse) => (verse.text ? lower(verse.text) : ''));
  }
  return lowered;
}

/**
 * The letters that some languages lower-case by rules of their own: the
 * Turkish and Azerbaijani I, İ and I with a dot above, and the Lithuanian I,
 * J and Į before an accent above, Ì, Í and Ĩ. Every locale whose lower-casing
 * differs from the default anywhere differs on one of these.
 */
const languageCasedLetters = 'I J Į Ì Í Ĩ İ I\u0307 I\u0300 J\u0301 Į\u0303';

/**
 * Whether lower-casing with the rules of `locales` (the page's own locale when
 * not given) is the default lower-casing, for every text.
 * @param {string | string[]} [locales]
 */
export function lowersLikeDefault(locales) {
  return languageCasedLetters.toLocaleLowerCase(locales) === languageCasedLetters.toLowerCase();
}

/**
 * `collectMatches` over a book whose texts `lowerCaseBook` has lower-cased:
 * the same hits in the same order.
 * @param {BookText} text
 * @param {(string[] | undefined)[]} lowered `lowerCaseBook(text, entry)`
 * @param {BookEntry} entry
 * @param {string} needle lower-cased with the locale's rules
 * @param {SearchHit[]} hits
 */
export function collectLoweredMatches(text, lowered, entry, needle, hits) {
  for (let chapter = 1; chapter <= entry.chapters; chapter += 1) {
    const verses = text[chapter];
    const texts = lowered[chapter];
    if (!Array.isArray(verses) || !texts) continue;
    for (let index = 0; index < texts.length; index += 1) {
      // An empty text was lowered to '', which holds no non-empty needle.
      if (texts[index].includes(needle)) {
        const verse = verses[index];
        hits.push({ book: entry.id, chapter, verse: verse.verse, text: verse.text });
      }
    }
  }
}
