// Selecting one verse of the open chapter and what can be done with it:
// bookmark, highlight in one of ten colours, copy with its reference, or
// take it into a new reflection (the jotter's operation; `selectedText` and
// `verseQuote` are what it needs). Selecting and highlighting redraw only the
// verses and the bar; bookmarking redraws the frame.
import { highlightPalette, toggleBookmark, verseCopyText, verseKey } from '../../lib/core.js';
import { getBook, passage } from '../content.js';
import { modal } from '../dialog.js';
import { render } from '../frame.js';
import { button, esc, icon, iconButton } from '../markup.js';
import { toast } from '../notices.js';
import { hooks, registerActions, registerHooks } from '../registry.js';
import { state } from '../state.js';
import { save } from '../storage.js';

export { verseQuote } from '../../lib/core.js';

export const verseMessages = Object.freeze({
  bookmarked: 'Passage bookmarked.',
  removed: 'Bookmark removed.',
  bookmarksFull: 'You have 10,000 bookmarks, the most this workspace can keep. Remove one to add another.',
  copied: 'Copied to clipboard.',
  copyTitle: 'Copy text',
  copyNote: 'Select the text and copy it with your keyboard.',
});

const capitalised = (name) => name.charAt(0).toUpperCase() + name.slice(1);

/**
 * Selects a verse of the open chapter (null: none) and redraws the verses and
 * the bar.
 * @param {number | null} verse
 */
export function selectVerse(verse) {
  state.ui.selectedVerse = verse;
  hooks.hydrateReader();
}

/** No verse stays selected; draws nothing (the caller redraws). */
export function dropSelection() {
  state.ui.selectedVerse = null;
}

/** Escape lets a selected verse go and draws the verses and the bar again. */
function escapeSelection() {
  const { selectedVerse } = state.ui;
  if (selectedVerse !== null && selectedVerse !== undefined) selectVerse(null);
}

/** Whether a verse of the open chapter is bookmarked. @param {number} verse */
export function isBookmarked(verse) {
  const id = verseKey(state.ui.book, state.ui.chapter, verse);
  return state.model.bookmarks.some((bookmark) => bookmark.id === id);
}

/**
 * Draws the verse action bar for a verse of the open chapter into
 * #verse-actions; with no verse the host is emptied and the bar is gone.
 * @param {{ verse: number, text: string } | undefined} v
 */
export function renderVerseActions(v) {
  const host = document.getElementById('verse-actions');
  if (!host) return;
  if (!v) {
    host.innerHTML = '';
    return;
  }
  const { ui, model } = state;
  const saved = isBookmarked(v.verse);
  const colour = model.highlights[verseKey(ui.book, ui.chapter, v.verse)];
  const pressed = (name) => `aria-pressed="${colour === name}"`;
  const dots = Object.entries(highlightPalette)
    .map(([name, background]) => {
      const label = capitalised(name);
      if (name === 'yellow') {
        return button('', 'highlight-yellow', 'colour-dot yellow', `aria-label="Highlight yellow" title="Yellow highlight" ${pressed(name)}`);
      }
      return button(
        '',
        'pick-colour',
        'colour-dot',
        `data-colour="${name}" style="background-color: ${background}" aria-label="${label} highlight" title="${label}" ${pressed(name)}`,
      );
    })
    .join('');
  host.innerHTML =
    '<div class="verse-action-bar" role="toolbar" aria-label="Verse actions">' +
    `<strong>Verse ${v.verse}</strong>` +
    button(`${icon('bookmark')}${saved ? 'Saved' : 'Bookmark'}`, 'bookmark-verse', 'text-button', `aria-pressed="${saved}"`) +
    button(`${icon('pen')}Reflect`, 'reflect-verse', 'text-button') +
    button(`${icon('copy')}Copy`, 'copy-verse', 'text-button') +
    `<span class="colour-dots">${dots}</span>` +
    button('Clear', 'clear-highlight', 'text-button') +
    iconButton('close', 'Close verse actions', 'deselect-verse') +
    '</div>';
}

/**
 * The selected verse of the open chapter in the reading translation (verse 1
 * when none is selected), loaded through the content store; undefined when the
 * chapter or the verse is not there.
 * @returns {Promise<{ verse: number, text: string } | undefined>}
 */
export async function selectedText() {
  return (await openChapterVerse(state.ui.selectedVerse ?? 1)).entry;
}

/**
 * Puts a text on the system clipboard; when the clipboard refuses, offers it
 * in a dialog to copy by hand. Never reports the refusal as an error.
 * @param {string} value
 */
export async function copyText(value) {
  try {
    await navigator.clipboard.writeText(value);
  } catch {
    modal(
      verseMessages.copyTitle,
      `<textarea class="copy-fallback" readonly aria-label="Text to copy">${esc(value)}</textarea>` +
        `<p class="muted">${verseMessages.copyNote}</p>`,
    );
    return;
  }
  toast(verseMessages.copied);
}

/**
 * Toggles the bookmark of a verse of a chapter, then saves, tells and redraws.
 * @param {{ book: number, chapter: number, entry: { verse: number, text: string } | undefined }} found
 */
function bookmark({ book, chapter, entry: v }) {
  if (!v) return;
  const entry = { id: verseKey(book, chapter, v.verse), book, chapter, verse: v.verse, text: v.text };
  const outcome = toggleBookmark(state.model.bookmarks, entry);
  if (outcome === 'full') {
    toast(verseMessages.bookmarksFull, true);
    return;
  }
  save();
  toast(outcome === 'added' ? verseMessages.bookmarked : verseMessages.removed);
  render();
}

/**
 * A verse of the open chapter in the reading translation, with the chapter it
 * was looked up in.
 * @param {number} verse
 */
async function openChapterVerse(verse) {
  const { book, chapter } = state.ui;
  const text = await getBook(state.model.settings.version, book);
  const verses = text[chapter];
  const entry = Array.isArray(verses) ? verses.find((candidate) => candidate.verse === verse) : undefined;
  return { book, chapter, entry };
}

/** Sets (or with null removes) the highlight of the selected verse. */
function highlight(colour) {
  const { ui, model } = state;
  if (ui.selectedVerse === null || ui.selectedVerse === undefined) return;
  const key = verseKey(ui.book, ui.chapter, ui.selectedVerse);
  if (colour === null) delete model.highlights[key];
  else model.highlights[key] = colour;
  save();
  hooks.hydrateReader();
}

registerActions({
  'select-verse': (element) => {
    const verse = Number(element.dataset.verse);
    selectVerse(state.ui.selectedVerse === verse ? null : verse);
  },
  'deselect-verse': () => selectVerse(null),
  'bookmark-chapter': async () => bookmark(await openChapterVerse(1)),
  'bookmark-verse': async () => bookmark(await openChapterVerse(state.ui.selectedVerse ?? 1)),
  'highlight-yellow': () => highlight('yellow'),
  'pick-colour': (element) => {
    const colour = element.dataset.colour;
    if (typeof colour === 'string' && Object.hasOwn(highlightPalette, colour)) highlight(colour);
  },
  'clear-highlight': () => highlight(null),
  'copy-verse': async () => {
    const v = await selectedText();
    if (!v) return;
    await copyText(verseCopyText(v, passage(), state.model.settings.version));
  },
});
registerHooks({ pageChanged: dropSelection, escapeKey: escapeSelection });
