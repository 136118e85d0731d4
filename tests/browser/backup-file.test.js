// The workspace as a backup file, with a stand-in for the host's two backup
// commands: the exported text byte for byte, the recovery copy offered first
// in recovery mode, the import dialog and its counts, the merge and its undo
// copy, and every refusal of a file (each a notice that changes nothing).
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { openApp } from './harness.js';
import { GUEST_KEY, freshPage, openFrame } from './shell-fixtures.js';

// Far enough east that the local date is a day ahead of the UTC one.
const { server, context } = await openApp({ after }, { timezoneId: 'Pacific/Auckland' });
const now = new Date('2026-03-01T20:30:05.007Z');
const localDate = '2026-03-02';

const exportedName = `vellumwise-desktop-${localDate}.json`;
const recoveryName = `vellumwise-recovery-original-${localDate}.json`;
const exported = 'Your backup has been exported.';
const exportedWithRecovery = 'Exported the original recovery data and this tab’s workspace.';
const importFailed = 'This backup could not be imported. ';
const tooLarge = 'Choose a desktop JSON backup smaller than 10 MB.';
const MAX = 10 * 1024 * 1024;

/**
 * The host's global object, answering each command call with the next queued
 * answer ({ value } or { reject }); with none queued a panel is cancelled.
 */
function installHostDouble() {
  window.invocations = [];
  window.hostAnswers = [];
  window.__VELLUMWISE__ = {
    core: {
      invoke(command, args) {
        window.invocations.push([command, args ?? null]);
        const next = window.hostAnswers.shift() ?? { value: command === 'import_backup' ? null : false };
        return 'reject' in next ? Promise.reject(next.reject) : Promise.resolve(next.value);
      },
    },
  };
}

/**
 * The whole page inside the host double, its clock fixed at `now`, its guest
 * slot holding `stored` (a text, or nothing).
 */
async function openWorkspace(stored, extraSlots = {}) {
  const { page } = await freshPage(context, server.origin, { full: true });
  await page.clock.setFixedTime(now);
  await page.addInitScript(installHostDouble);
  await page.evaluate(
    ([key, text, slots]) => {
      if (text !== null) localStorage.setItem(key, text);
      for (const [name, value] of Object.entries(slots)) localStorage.setItem(name, value);
    },
    [GUEST_KEY, stored ?? null, extraSlots],
  );
  await openFrame(page, server.origin);
  return page;
}

const queue = (page, ...answers) => page.evaluate((list) => window.hostAnswers.push(...list), answers);
const invocations = (page) => page.evaluate(() => window.invocations);
const slotText = (page, key = GUEST_KEY) => page.evaluate((name) => localStorage.getItem(name), key);
const model = (page) => page.evaluate(async () => (await import('/app/state.js')).state.model);
const notice = (page) =>
  page.evaluate(() => {
    const line = document.querySelector('#toast');
    return [line.textContent, line.className];
  });
const clearNotice = (page) =>
  page.evaluate(() => {
    const line = document.querySelector('#toast');
    line.textContent = '';
    line.className = '';
  });

/** Waits until the host double has been called `count` times and the page has gone on from the last answer. */
async function settled(page, count) {
  await page.waitForFunction((n) => window.invocations.length >= n, count);
  await page.evaluate(() => new Promise((done) => setTimeout(done, 0)));
  assert.equal((await invocations(page)).length, count);
}

/** Runs the import of `text` as the host's open panel would answer it. */
async function importText(page, text) {
  await page.evaluate((value) => window.hostAnswers.push({ value }), text);
  await page.click('[data-action="import"]');
}

const note = (id, fields = {}) => ({
  id,
  title: `Reflection ${id}`,
  body: 'Body',
  folder: 'Personal',
  updatedAt: '2026-02-01T08:00:00.000Z',
  passage: { book: 43, chapter: 4 },
  context: 'John 4',
  ...fields,
});

const emptyRecord = (fields = {}) => ({
  schema: 1,
  notes: [],
  bookmarks: [],
  highlights: {},
  progress: {},
  devotionRead: [],
  gameWins: {},
  hints: {},
  folders: ['Personal', 'Sermon notes', 'Prayer journal'],
  settings: { version: 'kjv', fontSize: 21, theme: 'light', showJotter: true },
  lastPassage: { book: 43, chapter: 4 },
  ...fields,
});

// A workspace whose texts hold every kind of character the text form treats
// apart: quote, backslash, the short and the long control escapes, letters
// beyond ASCII, a pair and a lone surrogate, the line separator and DEL.
const awkward = emptyRecord({
  notes: [
    note('n-1', {
      title: 'Psalm 23 · “still waters” — שָׁלוֹם',
      body: 'Quote " backslash \\ tab\tline\nreturn\r bell\u0007 nul\u0000 esc\u001b\b\f clef 𝄞 lone \ud800 sep\u2028 del\u007f é',
    }),
  ],
  bookmarks: [{ id: '19:23:1', book: 19, chapter: 23, verse: 1, text: 'The LORD is my shepherd; I shall not want.' }],
  highlights: { '43:4:7': 'yellow' },
  progress: { '2026-03-01': { chapters: ['19:23'], complete: true } },
  gameWins: { 'easy-1': 2 },
  folders: ['Personal', 'Psaumes à méditer'],
  settings: { version: 'asv', fontSize: 24, theme: 'dark', showJotter: false },
});

// What the file of that workspace holds, line by line.
const awkwardFile = [
  '{',
  '  "schema": 1,',
  '  "notes": [',
  '    {',
  '      "id": "n-1",',
  '      "title": "Psalm 23 · “still waters” — שָׁלוֹם",',
  '      "body": "Quote \\" backslash \\\\ tab\\tline\\nreturn\\r bell\\u0007 nul\\u0000 esc\\u001b\\b\\f clef 𝄞 lone \\ud800 sep\u2028 del\u007f é",',
  '      "folder": "Personal",',
  '      "updatedAt": "2026-02-01T08:00:00.000Z",',
  '      "passage": {',
  '        "book": 43,',
  '        "chapter": 4',
  '      },',
  '      "context": "John 4"',
  '    }',
  '  ],',
  '  "bookmarks": [',
  '    {',
  '      "id": "19:23:1",',
  '      "book": 19,',
  '      "chapter": 23,',
  '      "verse": 1,',
  '      "text": "The LORD is my shepherd; I shall not want."',
  '    }',
  '  ],',
  '  "highlights": {',
  '    "43:4:7": "yellow"',
  '  },',
  '  "progress": {',
  '    "2026-03-01": {',
  '      "chapters": [',
  '        "19:23"',
  '      ],',
  '      "complete": true',
  '    }',
  '  },',
  '  "devotionRead": [],',
  '  "gameWins": {',
  '    "easy-1": 2',
  '  },',
  '  "hints": {},',
  '  "folders": [',
  '    "Personal",',
  '    "Psaumes à méditer"',
  '  ],',
  '  "settings": {',
  '    "version": "asv",',
  '    "fontSize": 24,',
  '    "theme": "dark",',
  '    "showJotter": false',
  '  },',
  '  "lastPassage": {',
  '    "book": 43,',
  '    "chapter": 4',
  '  },',
  '  "exportedAt": "2026-03-01T20:30:05.007Z",',
  '  "application": "Vellumwise Desktop"',
  '}',
].join('\n');

test('every export button offers the backup text, byte for byte, under the local date; a cancelled panel shows nothing', async () => {
  // Node writes the lone surrogate escaped, so the stored text crosses to the page intact.
  const page = await openWorkspace(JSON.stringify(awkward));
  const buttons = [
    ['settings', '[data-action="export"]:has-text("Export backup")'],
    ['support', '[data-action="export"]:has-text("Export my workspace")'],
  ];
  for (const [pageKey, selector] of buttons) {
    await page.click(`.sidebar [data-nav="${pageKey}"]`);
    await clearNotice(page);
    const before = (await invocations(page)).length;
    await queue(page, { value: true });
    await page.click(selector);
    await settled(page, before + 1);
    const [command, args] = (await invocations(page))[before];
    assert.equal(command, 'export_backup');
    assert.equal(args.suggestedName, exportedName);
    assert.equal(args.contents, awkwardFile, `the text offered from ${pageKey}`);
    assert.deepEqual(await notice(page), [exported, 'visible']);
  }
  // The save panel cancelled: no notice.
  await clearNotice(page);
  await page.click('[data-action="export"]:has-text("Export my workspace")');
  await settled(page, 3);
  assert.deepEqual(await notice(page), ['', '']);

  // The text reads back as the same record, lone surrogate and all.
  const same = await page.evaluate(async (text) => {
    const { validateData } = await import('/lib/core.js');
    const { state } = await import('/app/state.js');
    return JSON.stringify(validateData(JSON.parse(text))) === JSON.stringify(state.model);
  }, awkwardFile);
  assert.equal(same, true);
  await page.close();
});

test('recovery mode offers the stored text as it was, then the backup; either panel may be cancelled; a refusal ends the export', async () => {
  const unreadable = '{"schema": 1, "notes": [ « pas fini » \u0000';
  const page = await openWorkspace(unreadable);
  const emptyFile = await page.evaluate(async () => {
    const { backupText } = await import('/app/backup/index.js');
    return backupText((await import('/app/state.js')).state.model);
  });
  assert.ok(
    emptyFile.endsWith(
      '\n  "lastPassage": {\n    "book": 43,\n    "chapter": 4\n  },' +
        '\n  "exportedAt": "2026-03-01T20:30:05.007Z",\n  "application": "Vellumwise Desktop"\n}',
    ),
  );
  const recoveryCall = ['export_backup', { contents: unreadable, suggestedName: recoveryName }];
  const backupCall = ['export_backup', { contents: emptyFile, suggestedName: exportedName }];
  const alertButton = '.storage-alert [data-action="export"]';

  const cases = [
    // answers of the two panels, the calls made, the notice shown
    { answers: [{ value: false }, { value: true }], calls: [recoveryCall, backupCall], shown: [exportedWithRecovery, 'visible'] },
    { answers: [{ value: true }, { value: true }], calls: [recoveryCall, backupCall], shown: [exportedWithRecovery, 'visible'] },
    { answers: [{ value: true }, { value: false }], calls: [recoveryCall, backupCall], shown: ['', ''] },
    {
      answers: [{ reject: 'The backup could not be saved: Permission denied (os error 13)' }],
      calls: [recoveryCall],
      shown: ['Backup export failed. The backup could not be saved: Permission denied (os error 13)', 'visible error'],
    },
  ];
  for (const { answers, calls, shown } of cases) {
    await page.evaluate(() => (window.invocations = []));
    await clearNotice(page);
    await queue(page, ...answers);
    await page.click(alertButton);
    await settled(page, calls.length);
    assert.deepEqual(await invocations(page), calls, JSON.stringify(answers));
    assert.deepEqual(await notice(page), shown, JSON.stringify(answers));
  }
  // The settings page's button does the same; the slot still holds its text.
  await page.evaluate(() => (window.invocations = []));
  await page.click('.sidebar [data-nav="settings"]');
  await queue(page, { value: true }, { value: true });
  await page.click('.settings-section [data-action="export"]');
  await settled(page, 2);
  assert.deepEqual(await invocations(page), [recoveryCall, backupCall]);
  assert.equal(await slotText(page), unreadable);
  await page.close();
});

test('the import dialog counts the file, merges it in one save with the undo copy, and starts a fresh reflection', async () => {
  const accountKey = 'vellumwise.desktop.v1.account.reader-1';
  const mine = emptyRecord({
    notes: [note('shared'), note('mine')],
    highlights: { '43:4:7': 'green' },
    progress: { '2026-02-27': { chapters: ['43:3'], complete: false } },
  });
  const checkpoint = { 'folder/Personal': { rev: 3, value: true } };
  const envelope = { owner: 'reader-1', model: mine, checkpoint, undo: null, updated: '2026-02-28T10:00:00.000Z' };
  const page = await openWorkspace(null, { [accountKey]: JSON.stringify(envelope) });
  await page.evaluate(async () => {
    const { state } = await import('/app/state.js');
    const { render } = await import('/app/frame.js');
    state.model = state.workspace.load('reader-1');
    state.ui.noteId = 'mine';
    render();
  });
  const before = await model(page);

  // One reflection (another text under a shared id), a bookmark, another
  // colour for a highlighted verse, and a day with no chapters that is not complete.
  const theirs = {
    schema: 1,
    notes: [note('shared', { body: 'Their text', title: 'Theirs' })],
    bookmarks: [{ id: '19:23:1', book: 19, chapter: 23, verse: 1, text: '' }],
    highlights: { '43:4:7': 'pink', '19:23:4': 'blue' },
    progress: { '2026-01-05': { chapters: [], complete: false } },
  };
  await page.click('.sidebar [data-nav="settings"]');
  await importText(page, JSON.stringify(theirs));
  const dialog = page.locator('#overlay [role="dialog"]');
  await dialog.waitFor();
  assert.equal(await dialog.locator('#modal-title').textContent(), 'Import your workspace');
  const paragraphs = await dialog.locator('p').evaluateAll((items) => items.map((item) => item.innerHTML));
  assert.deepEqual(paragraphs, [
    'This backup contains <strong>1 reflections</strong>, <strong>1 bookmarks</strong>, and <strong>1 reading days</strong>.',
    'These records will merge with this browser’s workspace. Different edits to the same note are kept, ' +
      'and completed readings are combined.',
  ]);
  const buttons = await dialog.locator('.button-row button').evaluateAll((items) =>
    items.map((item) => [item.textContent, item.className, item.dataset.action]),
  );
  assert.deepEqual(buttons, [
    ['Merge workspace', 'button primary', 'confirm-import'],
    ['Cancel', 'button subtle', 'close-modal'],
  ]);
  assert.deepEqual(await invocations(page), [['import_backup', null]]);

  await page.click('text=Merge workspace');
  await dialog.waitFor({ state: 'detached' });
  assert.deepEqual(await notice(page), ['Workspace imported.', 'visible']);
  const after = await model(page);
  assert.deepEqual(after.notes.slice(0, 2), before.notes, 'the device keeps its reflections');
  assert.equal(after.notes.length, 3);
  assert.match(after.notes[2].id, /^recovered-/);
  assert.equal(after.notes[2].body, 'Their text');
  assert.deepEqual(after.bookmarks.map((entry) => entry.id), ['19:23:1']);
  assert.deepEqual(after.highlights, { '43:4:7': 'green', '19:23:4': 'blue' });
  const stored = JSON.parse(await slotText(page, accountKey));
  assert.deepEqual(stored, {
    owner: 'reader-1',
    model: after,
    checkpoint,
    undo: { model: before, checkpoint },
    updated: envelope.updated,
  });
  assert.equal(await page.locator('.backup-summary').textContent(), '3 reflections1 bookmarks1 reading days');
  const jotter = await page.evaluate(async () => (await import('/app/state.js')).state.ui.noteId);
  assert.equal(jotter, null, 'the jotter starts a fresh reflection');

  // Cancel closes the dialog and drops the file's record; nothing changes.
  const storedText = await slotText(page, accountKey);
  await importText(page, JSON.stringify(theirs));
  await dialog.waitFor();
  await dialog.locator('text=Cancel').click();
  await dialog.waitFor({ state: 'detached' });
  assert.equal(await page.evaluate(async () => (await import('/app/state.js')).state.ui.modal), null);
  assert.equal(await slotText(page, accountKey), storedText);
  await page.close();
});

test('a refused merge keeps the dialog and its record: in recovery mode, and when another window changed the slot', async () => {
  const file = JSON.stringify(emptyRecord({ notes: [note('from-file')] }));
  const refusals = [
    {
      stored: '{',
      disturb: async () => {},
      message: 'Existing browser data needs recovery before importing.',
    },
    {
      stored: JSON.stringify(emptyRecord({ notes: [note('mine')] })),
      // Another window's write: the same storage, no event in this page.
      disturb: (page) => page.evaluate((key) => localStorage.setItem(key, '{"schema":1,"notes":[],"bookmarks":[]}'), GUEST_KEY),
      message: 'This workspace changed in another tab. Reopen the reader before saving again.',
    },
  ];
  for (const { stored, disturb, message } of refusals) {
    const page = await openWorkspace(stored);
    const before = await model(page);
    await page.click('.sidebar [data-nav="settings"]');
    await importText(page, file);
    await page.locator('#overlay [role="dialog"]').waitFor();
    await disturb(page);
    const slot = await slotText(page);
    await page.click('text=Merge workspace');
    await page.locator('#toast.error', { hasText: message }).waitFor();
    assert.equal(await page.locator('#toast').textContent(), message);
    const kept = await page.evaluate(async () => {
      const { state } = await import('/app/state.js');
      return [state.ui.modal?.incoming?.notes.map((entry) => entry.id), document.querySelector('#overlay [role="dialog"]') !== null];
    });
    assert.deepEqual(kept, [['from-file'], true], message);
    assert.deepEqual(await model(page), before, message);
    assert.equal(await slotText(page), slot, message);
    await page.close();
  }
});

test('files the import refuses each give their notice and change nothing', async () => {
  const mine = JSON.stringify(emptyRecord({ notes: [note('mine')] }));
  const page = await openWorkspace(mine);
  await page.click('.sidebar [data-nav="settings"]');
  const before = await model(page);

  // Texts built in the page: a body of two-byte letters fills the file to the limit.
  await page.evaluate((max) => {
    const head =
      '{"schema":1,"bookmarks":[],"notes":[{"id":"n","title":"t","folder":"Personal",' +
      '"updatedAt":"2026-01-01T00:00:00.000Z","body":"';
    const tail = '"}]}';
    const room = max - head.length - tail.length;
    window.atLimit = head + 'x'.repeat(room % 2) + 'é'.repeat(Math.floor(room / 2)) + tail;
    window.overLimit = `${head}x${window.atLimit.slice(head.length)}`;
    window.deep = '['.repeat(100000) + ']'.repeat(100000);
    const many = Array.from({ length: 10001 }, (_, index) => ({
      id: `n${index}`, title: '', body: '', folder: 'Personal', updatedAt: '2026-01-01T00:00:00.000Z',
    }));
    window.tooMany = JSON.stringify({ schema: 1, notes: many, bookmarks: [] });
  }, MAX);
  const sizes = await page.evaluate(() =>
    [window.atLimit, window.overLimit].map((text) => [new TextEncoder().encode(text).length, text.length]),
  );
  assert.deepEqual(sizes.map(([bytes]) => bytes), [MAX, MAX + 1]);
  assert.ok(sizes[1][1] < MAX, 'the limit counts bytes, not characters');

  const refused = [
    // [what, the host's answer: a text, or the name of a page variable holding it, the notice or its start]
    ['one byte over the limit', { variable: 'overLimit' }, tooLarge],
    ['an empty file', { text: '' }, importFailed],
    ['text that is not JSON', { text: 'vellumwise' }, importFailed],
    ['a nesting of 100,000 levels', { variable: 'deep' }, importFailed],
    ['schema 2', { text: '{"schema":2,"notes":[],"bookmarks":[]}' }, `${importFailed}This is not a Vellumwise desktop backup.`],
    ['10,001 reflections', { variable: 'tooMany' }, `${importFailed}Invalid backup records.`],
  ];
  for (const [what, answer, shown] of refused) {
    await clearNotice(page);
    await page.evaluate(({ text, variable }) => window.hostAnswers.push({ value: variable ? window[variable] : text }), answer);
    await page.click('[data-action="import"]');
    await page.locator('#toast.error').waitFor();
    const [line] = await notice(page);
    if (shown === importFailed) assert.ok(line.startsWith(shown) && line.length > shown.length, `${what}: ${line}`);
    else assert.equal(line, shown, what);
    assert.equal(await page.locator('#overlay').innerHTML(), '', `${what}: no dialog`);
  }
  // Bytes that are not UTF-8 can come only through the hidden file field.
  await clearNotice(page);
  await page.setInputFiles('#import-file', {
    name: 'broken.json',
    mimeType: 'application/json',
    buffer: Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from('{"schema":1,"notes":[],"bookmarks":[]}')]),
  });
  await page.locator('#toast.error').waitFor();
  assert.ok((await notice(page))[0].startsWith(importFailed));
  assert.equal(await page.locator('#import-file').inputValue(), '', 'the field is emptied');
  assert.deepEqual(await model(page), before);
  assert.equal(await slotText(page), mine);

  // Exactly at the limit, the file is read.
  await page.evaluate(() => window.hostAnswers.push({ value: window.atLimit }));
  await page.click('[data-action="import"]');
  const dialog = page.locator('#overlay [role="dialog"]');
  await dialog.waitFor();
  assert.equal(await dialog.locator('p').first().textContent(), 'This backup contains 1 reflections, 0 bookmarks, and 0 reading days.');
  await dialog.locator('text=Cancel').click();
  await page.close();
});

test('a byte-order mark is dropped and stray bytes in a text become the replacement character, through both roads', async () => {
  const page = await openWorkspace(null);
  await page.click('.sidebar [data-nav="settings"]');
  const dialog = page.locator('#overlay [role="dialog"]');
  const file = JSON.stringify({
    schema: 1,
    notes: [],
    bookmarks: [],
    folders: ['Psaumes'],
    progress: { '2026-01-01': { chapters: ['1:1'] } },
  });

  // From the host's open panel, the mark is part of the text.
  await importText(page, `\ufeff${file}`);
  await dialog.waitFor();
  assert.equal(await dialog.locator('p').first().textContent(), 'This backup contains 0 reflections, 0 bookmarks, and 1 reading days.');
  await dialog.locator('text=Cancel').click();
  await dialog.waitFor({ state: 'detached' });

  // From the file field, as bytes: the mark, and a byte that is not UTF-8 inside a folder name.
  const [head, tail] = file.replace('"Psaumes"', '"Psaumes @"').split('@');
  const bytes = Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), Buffer.from(head), Buffer.from([0xff]), Buffer.from(tail)]);
  await page.setInputFiles('#import-file', { name: 'backup.json', mimeType: 'application/json', buffer: bytes });
  await dialog.waitFor();
  await page.click('text=Merge workspace');
  await page.locator('#toast', { hasText: 'Workspace imported.' }).waitFor();
  assert.deepEqual((await model(page)).folders, ['Personal', 'Sermon notes', 'Prayer journal', 'Psaumes \ufffd']);
  await page.close();
});

test('a reflection holding a lone surrogate goes out escaped and comes back unchanged', async () => {
  const body = 'Before \udc00 after \ud83d';
  const page = await openWorkspace(JSON.stringify(emptyRecord({ notes: [note('lone', { body })] })));
  await queue(page, { value: true });
  await page.click('.sidebar [data-nav="settings"]');
  await page.click('.settings-section [data-action="export"]');
  await settled(page, 1);
  const [, { contents }] = (await invocations(page))[0];
  assert.ok(contents.includes('"body": "Before \\udc00 after \\ud83d"'));

  // Into a fresh workspace, as the open panel hands the file back.
  const fresh = await openWorkspace(null);
  await fresh.click('.sidebar [data-nav="settings"]');
  await importText(fresh, contents);
  await fresh.click('text=Merge workspace');
  await fresh.locator('#toast', { hasText: 'Workspace imported.' }).waitFor();
  const units = await fresh.evaluate(async () => {
    const { state } = await import('/app/state.js');
    const text = state.model.notes[0].body;
    return Array.from({ length: text.length }, (_, index) => text.charCodeAt(index));
  });
  assert.deepEqual(units, Array.from({ length: body.length }, (_, index) => body.charCodeAt(index)));
  await page.close();
  await fresh.close();
});
