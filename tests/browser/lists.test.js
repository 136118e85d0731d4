// The reflection library and the bookmarks page: filters, cards, deleting
// after a question, and opening or removing bookmarks. The browser runs in a
// time zone west of UTC, where a card's UTC date differs from the local one.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { openApp } from './harness.js';
import { openDaily, record, storedRecord } from './daily-fixtures.js';

const { server, context } = await openApp({ after }, { locale: 'en-US', timezoneId: 'America/Chicago' });
const origin = server.origin;
const now = new Date(2026, 4, 12, 9, 0);

const viewState = (page, ...fields) =>
  page.evaluate(async (names) => {
    const { state } = await import('/app/state.js');
    return names.map((name) => state.ui[name]);
  }, fields);

const note = (id, fields) => ({
  id,
  title: '',
  body: '',
  folder: 'Personal',
  updatedAt: '2026-03-01T08:00:00.000Z',
  passage: null,
  context: '',
  ...fields,
});

const notes = () => [
  note('dawn', {
    title: 'Grace at dawn',
    body: 'Amazing grace, how sweet the sound.',
    folder: 'Prayer journal',
    // 28 February in Chicago, 1 March in UTC.
    updatedAt: '2026-03-01T00:30:00.000Z',
    passage: { book: 43, chapter: 3 },
    context: 'John 3',
  }),
  note('untitled', { body: `${'w'.repeat(220)}tail`, updatedAt: '2026-03-05T10:00:00.000Z', context: 'Daily devotion · March 5, 2026' }),
  note('evening', {
    title: 'Evening prayer',
    body: 'Keep me, O Lord.',
    folder: 'Prayer journal',
    updatedAt: '2026-03-03T10:00:00.000Z',
    passage: { book: 19, chapter: 4 },
    context: 'Psalms 4',
  }),
  note('sermon', {
    title: '<b>Grace</b> & truth',
    body: 'grace upon GRACE',
    folder: 'Sermon notes',
    updatedAt: '2026-03-02T10:00:00.000Z',
    passage: { book: 43, chapter: 1 },
    context: 'John 1',
  }),
];

const folders = ['Personal', 'Sermon notes', 'Prayer journal', 'Retreat'];

/** The cards of the library as their titles, in order. */
const titles = (page) => page.locator('.note-list-card .note-card-title').allTextContents();
const count = (page) => page.locator('.notes-page .results-count').textContent();

async function search(page, formId, text) {
  await page.fill(`#${formId} input[name="q"]`, text);
  await page.click(`#${formId} button[type="submit"]`);
}

test('the library lists reflections newest first and filters by folder at once and by text on submit', async () => {
  const page = await openDaily(context, origin, { now, record: record({ notes: notes(), folders }) });
  await page.click('.sidebar [data-nav="notes"]');
  assert.equal(await page.title(), 'My Jotter · Vellumwise');
  assert.deepEqual(await titles(page), ['Untitled reflection', 'Evening prayer', '<b>Grace</b> & truth', 'Grace at dawn']);
  assert.equal(await count(page), '4 reflections');
  assert.deepEqual(await page.locator('#notes-folder-filter option').allTextContents(), ['All folders', ...folders]);

  const untitled = page.locator('.note-list-card').nth(0);
  assert.equal(await untitled.locator('.note-card-body').textContent(), `${'w'.repeat(220)}…`);
  assert.equal(await untitled.locator('[data-action="note-passage"]').count(), 0, 'no passage, no button');
  const dawn = page.locator('.note-list-card').nth(3);
  assert.deepEqual(await dawn.locator('.note-card-meta span').allTextContents(), ['John 3', 'Mar 1'], 'the UTC date');
  assert.equal(await dawn.locator('.note-card-folder').textContent(), 'Prayer journal');

  await page.selectOption('#notes-folder-filter', 'Prayer journal');
  assert.deepEqual(await titles(page), ['Evening prayer', 'Grace at dawn']);
  assert.equal(await count(page), '2 reflections');
  await page.fill('#notes-search input[name="q"]', 'GRACE');
  assert.equal(await count(page), '2 reflections', 'typing alone does not filter');
  await page.click('#notes-search button[type="submit"]');
  assert.deepEqual(await titles(page), ['Grace at dawn']);
  assert.equal(await count(page), '1 reflection');
  await page.selectOption('#notes-folder-filter', 'Sermon notes');
  assert.deepEqual(await titles(page), ['<b>Grace</b> & truth'], 'the text filter stays');
  await search(page, 'notes-search', 'john 1');
  assert.deepEqual(await titles(page), ['<b>Grace</b> & truth'], 'the context is searched');
  await search(page, 'notes-search', 'john  1');
  assert.equal(await count(page), '0 reflections');
  assert.equal(await page.locator('.notes-page .empty-state h3').textContent(), 'No matching reflections');
  assert.equal(await page.locator('.notes-page .empty-state p').textContent(), 'Try a different word or folder.');

  await search(page, 'notes-search', '');
  await page.selectOption('#notes-folder-filter', 'Retreat');
  assert.equal(await page.locator('.notes-page .empty-state h3').textContent(), 'Your story in the Word starts here.');
  assert.equal(
    await page.locator('.notes-page .empty-state p').textContent(),
    'Write your first reflection in the jotter beside you.',
  );
  assert.deepEqual(await viewState(page, 'noteQuery', 'noteFolder'), ['', 'Retreat']);
  await page.close();
});

test('a folder named “All folders” is a folder of its own in the filter, and the first choice still keeps every folder', async () => {
  const named = notes().map((entry) => (entry.id === 'evening' ? { ...entry, folder: 'All folders' } : entry));
  const page = await openDaily(context, origin, { now, record: record({ notes: named, folders: [...folders, 'All folders'] }) });
  await page.click('.sidebar [data-nav="notes"]');
  const selected = () =>
    page.locator('#notes-folder-filter option').evaluateAll((options) => options.filter((option) => option.selected).length);
  assert.deepEqual(await page.locator('#notes-folder-filter option').allTextContents(), ['All folders', ...folders, 'All folders']);
  assert.equal(await selected(), 1);

  await page.selectOption('#notes-folder-filter', { index: folders.length + 1 });
  assert.deepEqual(await titles(page), ['Evening prayer']);
  assert.equal(await selected(), 1, 'one choice is shown selected');
  assert.equal(await page.locator('#notes-folder-filter option:checked').evaluate((option) => option.index), folders.length + 1);
  assert.deepEqual(await viewState(page, 'noteFolder'), ['All folders']);

  await page.selectOption('#notes-folder-filter', { index: 0 });
  assert.equal(await count(page), '4 reflections');
  assert.equal(await page.locator('#notes-folder-filter option:checked').evaluate((option) => option.index), 0);
  assert.deepEqual((await storedRecord(page)).folders, [...folders, 'All folders'], 'the stored folders are untouched');
  await page.close();
});

test('deleting asks first; the open reflection gives way to a new one, another leaves the jotter alone', async () => {
  const page = await openDaily(context, origin, { now, record: record({ notes: notes(), folders }) });
  await page.click('.sidebar [data-nav="notes"]');
  const card = (id) => page.locator(`.note-list-card:has([data-id="${id}"])`);
  const storedIds = async () => (await storedRecord(page)).notes.map((entry) => entry.id);

  await card('evening').locator('[data-action="delete-note"]').click();
  assert.equal(await page.locator('#modal-title').textContent(), 'Delete this reflection?');
  assert.equal(
    await page.locator('#overlay .modal p').textContent(),
    '“Evening prayer” will be removed from this app. You can export a backup before deleting it.',
  );
  await page.click('#overlay [data-action="close-modal"]:text("Keep reflection")');
  assert.equal(await page.locator('#overlay .modal').count(), 0);
  assert.equal(await page.locator('.note-list-card').count(), 4, 'kept');

  await card('dawn').locator('[data-action="edit-note"]').click();
  assert.equal(await page.locator('.note-list-card.active').count(), 1);
  await card('evening').locator('[data-action="delete-note"]').click();
  await page.click('[data-action="confirm-delete"]');
  assert.equal(await page.locator('#toast').textContent(), 'Reflection deleted.');
  assert.deepEqual(await storedIds(), ['dawn', 'untitled', 'sermon']);
  assert.equal(await page.inputValue('#note-title'), 'Grace at dawn', 'another reflection stays open');

  await card('untitled').locator('[data-action="delete-note"]').click();
  assert.match(await page.locator('#overlay .modal p').textContent(), /^“Untitled reflection” will be removed/);
  await page.keyboard.press('Escape');

  await card('dawn').locator('[data-action="delete-note"]').click();
  await page.click('[data-action="confirm-delete"]');
  assert.deepEqual(await storedIds(), ['untitled', 'sermon']);
  assert.deepEqual(await viewState(page, 'noteId'), [null]);
  assert.deepEqual([await page.inputValue('#note-title'), await page.inputValue('#note-body')], ['', '']);
  assert.equal(await page.locator('#note-status').textContent(), 'Notes save automatically as you type');
  assert.deepEqual(await titles(page), ['Untitled reflection', '<b>Grace</b> & truth']);
  await page.close();
});

test('bookmarks: search by reference or text, open at the verse, remove at once', async () => {
  const bookmarks = [
    { id: '43:3:16', book: 43, chapter: 3, verse: 16, text: 'For God so loved the world, that he gave his only begotten Son.' },
    { id: '19:23:1', book: 19, chapter: 23, verse: 1, text: 'The LORD is my shepherd; I shall not want.' },
    { id: '43:3:17', book: 43, chapter: 3, verse: 17, text: 'For God sent not his Son into the world to condemn the world.' },
  ];
  const page = await openDaily(context, origin, { now, record: record({ bookmarks }) });
  await page.click('.sidebar [data-nav="bookmarks"]');
  const references = () => page.locator('.bookmark-card strong').allTextContents();
  assert.equal(await page.title(), 'Bookmarks · Vellumwise');
  assert.deepEqual(await references(), ['John 3:16', 'Psalms 23:1', 'John 3:17']);
  assert.equal(await page.locator('.bookmarks-page .results-count').count(), 0, 'no count');
  assert.equal(await page.locator('.jotter').count(), 0);

  const cases = [
    ['john 3:16', ['John 3:16']],
    ['SHEPHERD', ['Psalms 23:1']],
    ['for god', ['John 3:16', 'John 3:17']],
  ];
  for (const [query, expected] of cases) {
    await search(page, 'bookmark-search', query);
    assert.deepEqual(await references(), expected, query);
  }
  await search(page, 'bookmark-search', 'mustard seed');
  assert.equal(await page.locator('.bookmarks-page .empty-state h3').textContent(), 'No matching bookmarks');
  assert.equal(await page.locator('.bookmarks-page .empty-state p').textContent(), 'Select a verse while reading, then choose Bookmark.');

  await search(page, 'bookmark-search', '');
  await page.click('.bookmark-card:has([data-id="43:3:17"]) [data-action="remove-bookmark"]');
  assert.deepEqual(await viewState(page, 'modal'), [null], 'no question');
  assert.deepEqual(await references(), ['John 3:16', 'Psalms 23:1']);
  assert.deepEqual((await storedRecord(page)).bookmarks.map((entry) => entry.id), ['43:3:16', '19:23:1']);

  await page.click('[data-action="open-bookmark"][data-id="19:23:1"]');
  await page.locator('#verses .verse').first().waitFor();
  assert.equal(await page.title(), 'Psalms 23 · Vellumwise');
  assert.equal(await page.locator('#verse-1.verse-target').count(), 1, 'the verse is brought into view and marked');

  await page.click('.sidebar [data-nav="bookmarks"]');
  for (const id of ['43:3:16', '19:23:1']) await page.click(`[data-action="remove-bookmark"][data-id="${id}"]`);
  assert.equal(await page.locator('.bookmarks-page .empty-state h3').textContent(), 'A place for the verses you return to.');
  await page.click('.bookmarks-page [data-action="open-bible"]');
  assert.deepEqual(await viewState(page, 'page'), ['bible']);
  await page.close();
});
