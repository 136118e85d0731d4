// The word-search games as a user plays them: levels won by dragging, by
// first and last clicks and by touch; the clock running out; levels opening
// one after another; a daily challenge unlocking its word study; future
// challenges staying closed.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { openApp } from './harness.js';
import {
  TODAY, centreOf, challenges, clickLine, dragLine, findWord, gameContent, openGames, readBoard, storedRecord, wordsToFind,
} from './games-fixtures.js';

const { server, context } = await openApp({ after });

const keepLooking = 'Keep looking — select a word from its first letter to its last.';

const texts = (locator) => locator.evaluateAll((elements) => elements.map((element) => element.textContent.trim()));
const toastText = (page) => page.locator('#toast').textContent();
const levelButtons = (page) =>
  page.locator('.level-card button').evaluateAll((buttons) => buttons.map((button) => [button.textContent, button.disabled]));

/** Drags with a finger: touch events that the browser turns into touch pointer events. */
async function touchLine(page, path) {
  const cdp = await page.context().newCDPSession(page);
  const start = await centreOf(page, path[0]);
  const end = await centreOf(page, path[path.length - 1]);
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [start] });
  for (let i = 1; i <= path.length * 2; i += 1) {
    const t = i / (path.length * 2);
    const point = { x: start.x + (end.x - start.x) * t, y: start.y + (end.y - start.y) * t };
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: [point] });
  }
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
  await cdp.detach();
}

test('a level is won by dragging, by first and last clicks and by touch, and opens the next level', async () => {
  const page = await openGames(context, server.origin);
  assert.deepEqual(await levelButtons(page), [
    ['Start puzzle', false],
    ['Complete the previous puzzle', true],
    ['Complete the previous puzzle', true],
  ]);
  assert.equal(await page.locator('.section-heading .meta').textContent(), '0 puzzles completed');

  await page.click('[data-action="start-game"][data-id="GEN_EASY_1"]');
  assert.equal(await page.locator('.page-heading h1').textContent(), 'Creation');
  assert.equal(await page.locator('.page-subtitle').textContent(), 'Genesis · easy');
  assert.equal(await page.locator('#game-clock').textContent(), 'No time limit');
  assert.equal(await page.locator('#found-count').textContent(), '0 / 2');
  assert.deepEqual(await wordsToFind(page), ['FIRMAMENT', 'GARDEN'], 'longest word first');
  assert.equal((await readBoard(page)).length, 9, 'the nine-letter word widens the 8 × 8 grid');

  // The same cell twice is a one-cell line, which is no word.
  await page.click('#game-board [data-row="0"][data-col="0"]');
  assert.equal(await page.locator('.letter-cell.selecting').count(), 1);
  await page.click('#game-board [data-row="0"][data-col="0"]');
  assert.equal(await toastText(page), keepLooking);
  assert.equal(await page.locator('.letter-cell.selecting').count(), 0);

  // A hint marks the first letter of the longest word still to find.
  await page.click('[data-action="game-hint"]');
  assert.equal(await toastText(page), 'Look for FIRMAMENT. Its first letter is highlighted.');
  assert.equal(await page.locator('.letter-cell.hinted').textContent(), 'F');

  // While a drag runs its line is marked in place; off every line nothing is.
  await page.evaluate(() => {
    document.querySelector('#game-board .letter-cell').dataset.before = 'drag';
  });
  const origin = await centreOf(page, [0, 0]);
  const along = await centreOf(page, [0, 3]);
  const astray = await centreOf(page, [1, 3]);
  await page.mouse.move(origin.x, origin.y);
  await page.mouse.down();
  await page.mouse.move(along.x, along.y, { steps: 6 });
  assert.equal(await page.locator('.letter-cell.selecting').count(), 4);
  await page.mouse.move(astray.x, astray.y, { steps: 3 });
  assert.equal(await page.locator('.letter-cell.selecting').count(), 0);
  assert.equal(await page.locator('[data-before="drag"]').count(), 1, 'the board was not redrawn');
  await page.mouse.up();
  assert.equal(await toastText(page), keepLooking);

  const firmament = await findWord(page, 'FIRMAMENT', dragLine);
  assert.equal(await toastText(page), 'FIRMAMENT found!');
  assert.equal(await page.locator('.letter-cell.hinted').count(), 0, 'finding a word clears the hint');
  assert.equal(await page.locator('.letter-cell.found').count(), 9);
  assert.equal(await page.locator('.letter-cell.selecting').count(), 0, 'the click that ends a drag starts no line');

  // A word already found does not count again.
  await dragLine(page, firmament);
  assert.equal(await toastText(page), keepLooking);
  assert.equal(await page.locator('#found-count').textContent(), '1 / 2');

  await findWord(page, 'GARDEN', clickLine, { reversed: true });
  assert.notEqual(await toastText(page), 'GARDEN found!', 'the last word wins without its notice');
  assert.equal(await page.locator('#game-result h2').textContent(), 'Beautifully done!');
  assert.equal(
    await page.locator('#game-result p').textContent(),
    'You found every word. Your progress is saved on this device.',
  );
  assert.equal(await page.locator('.letter-cell:disabled').count(), 81);
  assert.deepEqual((await storedRecord(page)).gameWins, { GEN_EASY_1: 1 });

  // Play again: a new grid, and a second completion counts a second win.
  await page.click('#game-result [data-action="game-restart"]');
  assert.equal(await page.locator('#found-count').textContent(), '0 / 2');
  assert.equal(await page.locator('#game-result').textContent(), '');
  await findWord(page, 'FIRMAMENT', touchLine);
  assert.equal(await toastText(page), 'FIRMAMENT found!');
  await findWord(page, 'GARDEN', clickLine);
  assert.deepEqual((await storedRecord(page)).gameWins, { GEN_EASY_1: 2 });

  // "More puzzles" after a win asks nothing.
  await page.click('#game-result [data-action="game-library"]');
  assert.equal(await page.locator('#overlay').innerHTML(), '');
  assert.deepEqual(await levelButtons(page), [
    ['Play again', false],
    ['Start puzzle', false],
    ['Complete the previous puzzle', true],
  ]);
  assert.equal(await page.locator('.level-card .level-badge.sage').count(), 1);
  assert.equal(await page.locator('.section-heading .meta').textContent(), '1 puzzles completed');

  // Difficulties and packs open on their own.
  await page.click('[data-action="difficulty"][data-value="MEDIUM"]');
  assert.equal(await page.locator('[data-value="MEDIUM"]').getAttribute('aria-pressed'), 'true');
  assert.deepEqual((await levelButtons(page)).map(([, disabled]) => disabled), [false, true, true]);
  assert.deepEqual(await texts(page.locator('.level-card .meta')), ['3 words · 10 × 10 puzzle3 minutes', '2 words · 10 × 10 puzzle3 minutes', '2 words · 10 × 10 puzzle3 minutes']);
  await page.selectOption('#game-book', 'EXO');
  assert.deepEqual(await texts(page.locator('.level-card h3')), []);
  await page.click('[data-action="difficulty"][data-value="EASY"]');
  assert.deepEqual(await levelButtons(page), [['Start puzzle', false]]);
  assert.equal(await page.locator('.level-card .eyebrow').textContent(), 'Exodus · easy');
  await page.close();
});

test('letters chosen from the keyboard keep the focus on their cell, so Tab goes on from there', async () => {
  const page = await openGames(context, server.origin);
  await page.click('[data-action="start-game"][data-id="GEN_EASY_1"]');
  const side = (await readBoard(page)).length;
  const focusedCell = () =>
    page.evaluate(() => {
      const element = document.activeElement;
      return element.matches('#game-board .letter-cell') ? [Number(element.dataset.row), Number(element.dataset.col)] : null;
    });
  /** Chooses each end of the line with Enter on its focused cell; the focus stays on the cell each time. */
  const keyLine = async (_page, path) => {
    for (const cell of [path[0], path[path.length - 1]]) {
      await page.focus(`#game-board [data-row="${cell[0]}"][data-col="${cell[1]}"]`);
      await page.keyboard.press('Enter');
      assert.deepEqual(await focusedCell(), cell);
    }
  };
  const path = await findWord(page, 'FIRMAMENT', keyLine);
  assert.equal(await toastText(page), 'FIRMAMENT found!');
  const [row, col] = path[path.length - 1];
  // Tab goes on to the next cell (back with Shift from the board's last cell).
  const last = row * side + col === side * side - 1;
  await page.keyboard.press(last ? 'Shift+Tab' : 'Tab');
  const next = row * side + col + (last ? -1 : 1);
  assert.deepEqual(await focusedCell(), [Math.floor(next / side), next % side]);

  // The first letter alone, chosen with Space, keeps the focus too.
  await page.keyboard.press('Space');
  assert.equal(await page.locator('.letter-cell.selecting').count(), 1);
  assert.deepEqual(await focusedCell(), [Math.floor(next / side), next % side]);
  await page.close();
});

test('a timed level left running elsewhere runs out; a hint after the deadline only ends it', async () => {
  const page = await openGames(context, server.origin);
  await page.click('[data-action="difficulty"][data-value="MEDIUM"]');
  // Time moves only when the test moves it, however busy the machine is.
  await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
  await page.click('[data-action="start-game"][data-id="GEN_MEDIUM_1"]');
  assert.equal(await page.locator('#game-clock').textContent(), '3:00');
  assert.equal(await page.locator('.page-subtitle').textContent(), 'Genesis · medium');
  await page.clock.runFor(1500);
  assert.equal(await page.locator('#game-clock').textContent(), '2:59');

  await findWord(page, 'ABRAHAM', dragLine);
  // Leaving with a word found asks first; "Keep playing" keeps the puzzle.
  await page.click('.heading-actions [data-action="leave-game"]');
  assert.equal(await page.locator('#modal-title').textContent(), 'Leave this puzzle?');
  assert.equal(
    await page.locator('#overlay p').textContent(),
    'Your completed puzzles are saved. This unfinished puzzle will restart when you return.',
  );
  await page.click('#overlay [data-action="close-modal"]:has-text("Keep playing")');
  assert.equal(await page.locator('#found-count').textContent(), '1 / 3');

  // The clock runs on while the user is on another page.
  await page.click('.sidebar [data-nav="today"]');
  await page.clock.runFor(180_000);
  await page.click('.sidebar [data-nav="games"]');
  assert.equal(await page.locator('#game-result h2').textContent(), 'Time for another try?');
  assert.equal(await page.locator('#game-result p').textContent(), 'The timer has ended. You found 1 of 3 words.');
  assert.equal(await page.locator('#game-result').getAttribute('class'), 'game-result time-up');
  assert.equal(await page.locator('#game-clock').textContent(), '0:00');
  assert.equal(await page.locator('.letter-cell:not(:disabled)').count(), 0);
  assert.ok(await page.locator('[data-action="game-hint"]').isDisabled());
  assert.deepEqual((await storedRecord(page))?.gameWins ?? {}, {}, 'a time-out counts nothing');

  // Play again gives the full time back.
  await page.click('#game-result [data-action="game-restart"]');
  assert.equal(await page.locator('#game-clock').textContent(), '3:00');

  // With the time gone but no tick yet, a hint runs the tick first and gives no hint.
  await page.clock.setSystemTime((await page.evaluate(() => Date.now())) + 181_000);
  await page.click('[data-action="game-hint"]');
  assert.equal(await page.locator('#game-result h2').textContent(), 'Time for another try?');
  assert.equal(await page.locator('.letter-cell.hinted').count(), 0);
  assert.notEqual(await toastText(page), 'Look for ABRAHAM. Its first letter is highlighted.');
  await page.clock.resume();

  // A finished puzzle is left without asking, back to the library where the next level stays shut.
  await page.click('.heading-actions [data-action="leave-game"]');
  assert.equal(await page.locator('#overlay').innerHTML(), '');
  assert.deepEqual((await levelButtons(page)).map(([label]) => label), [
    'Start puzzle', 'Complete the previous puzzle', 'Complete the previous puzzle',
  ]);

  // Leaving an unfinished puzzle with a word found, confirmed, drops it.
  await page.click('[data-action="start-game"][data-id="GEN_MEDIUM_1"]');
  await findWord(page, 'ABRAHAM', clickLine);
  await page.click('.heading-actions [data-action="leave-game"]');
  await page.click('#overlay [data-action="confirm-leave-game"]');
  assert.equal(await page.locator('#overlay').innerHTML(), '');
  assert.equal(await page.locator('.page-heading h1').textContent(), 'Bible Games');
  assert.equal(await page.evaluate(async () => (await import('/app/state.js')).state.gameTimer), null);
  await page.close();
});

test('winning the daily challenge unlocks its word study in the wisdom library', async () => {
  const page = await openGames(context, server.origin);
  assert.equal(await page.locator('.daily-banner h2').textContent(), 'The Good Shepherd');
  await page.click('.heading-actions [data-action="wisdom-library"]');
  assert.equal(await page.locator('.empty-state h3').textContent(), 'No wisdom collected yet.');
  await page.click('[data-action="daily-calendar"]:has-text("Explore daily challenges")');
  assert.deepEqual(await texts(page.locator('.challenge-status')), ['Monday', 'Today’s challenge', 'Coming soon']);

  await page.click('.challenge-card [data-action="daily-game"][data-date="2026-03-10"]');
  assert.equal(await page.locator('.page-subtitle').textContent(), 'March 10, 2026 · Daily challenge');
  assert.equal(await page.locator('#game-clock').textContent(), 'No time limit');
  assert.equal(await page.locator('.games-note h3').textContent(), 'Wisdom awaits');
  const words = await wordsToFind(page);
  for (const word of words.slice(0, -1)) await findWord(page, word, dragLine);
  await findWord(page, words.at(-1), dragLine);

  assert.equal(await page.locator('#modal-title').textContent(), 'Wisdom Unlocked!');
  assert.equal(await page.locator('#game-result h2').textContent(), 'Wisdom Unlocked!');
  assert.deepEqual((await storedRecord(page)).gameWins, { daily_2026_03_10: 1 });
  // Closing the dialog leaves the finished puzzle; its panel collects the word study.
  await page.click('#overlay [data-action="close-modal"]');
  await page.click('#game-result [data-action="collect-wisdom"]');
  assert.equal(await page.locator('.page-heading h1').textContent(), 'Wisdom Collected');
  assert.equal(await page.locator('.page-subtitle').textContent(), 'The Good Shepherd · March 10, 2026');
  assert.equal(await page.locator('.wisdom-word h2').textContent(), 'Poimen');
  assert.equal(await page.locator('.wisdom-word .original-text').textContent(), 'ποιμήν');
  assert.equal(await page.locator('.pronunciation').textContent(), '“poimen-ah”');
  assert.equal(await page.locator('.wisdom-quote [data-action="reference"]').getAttribute('data-ref'), 'John 10:11');

  await page.click('[data-action="wisdom-done"]');
  const today = page.locator('.challenge-card.collected');
  assert.equal(await today.locator('.challenge-status').textContent(), 'Wisdom collected');
  assert.deepEqual(await texts(today.locator('button')), ['View wisdom', 'Play again']);

  await page.click('.heading-actions [data-action="wisdom-library"]');
  assert.equal(await page.locator('.results-count').textContent(), '1 biblical word collected');
  assert.deepEqual(await texts(page.locator('.wisdom-card h3')), ['Poimen']);
  await page.click('.wisdom-card');
  assert.equal(await page.locator('.wisdom-word h2').textContent(), 'Poimen');

  // The banner of the games home now offers the collected study.
  await page.click('.heading-actions [data-action="wisdom-library"]');
  await page.click('[data-action="daily-calendar"]');
  await page.click('[data-action="games-home"]');
  assert.equal((await page.locator('.daily-banner [data-action="view-wisdom"]').textContent()).trim(), 'View collected wisdom');
  assert.equal(await page.locator('.section-heading .meta').textContent(), '1 puzzles completed');

  // "Collect Wisdom" of a puzzle restarted since does nothing.
  await page.click('.daily-banner [data-action="daily-calendar"]');
  await page.click('.challenge-card [data-action="daily-game"][data-date="2026-03-10"]:has-text("Play again")');
  await page.evaluate(() => {
    const stale = document.createElement('button');
    stale.dataset.action = 'collect-wisdom';
    stale.id = 'stale-collect';
    document.querySelector('#game-result').append(stale);
  });
  await page.click('#stale-collect');
  assert.equal(await page.locator('#game-board').count(), 1, 'the new puzzle stays');
  await page.close();
});

test('a future challenge stays closed, even with a win, until its date comes', async () => {
  const page = await openGames(context, server.origin, {
    record: { gameWins: { daily_2026_03_11: 2, daily_2026_02_27: 1 } },
  });
  await page.click('.daily-banner [data-action="daily-calendar"]');
  const tomorrow = page.locator('.challenge-card', { hasText: 'Mustard Seed' });
  assert.equal(await tomorrow.locator('.challenge-status').textContent(), 'Coming soon');
  const available = tomorrow.locator('[data-action="daily-game"]');
  assert.equal(await available.textContent(), 'Available Mar 11');
  assert.ok(await available.isDisabled());

  // Started some other way, it is refused.
  await available.evaluate((button) => button.removeAttribute('disabled'));
  await available.click();
  assert.equal(await toastText(page), 'This challenge is not available yet.');
  assert.equal(await page.locator('#game-board').count(), 0);

  // A study without a win is refused too.
  await page
    .locator('.challenge-card [data-date="2026-03-09"]')
    .evaluate((button) => button.setAttribute('data-action', 'view-wisdom'));
  await page.click('.challenge-card [data-date="2026-03-09"]');
  assert.equal(await toastText(page), 'Complete this daily puzzle to collect its wisdom.');

  // The months offered; February's challenge was won.
  assert.deepEqual(await texts(page.locator('#challenge-month option')), ['February 2026', 'March 2026']);
  await page.selectOption('#challenge-month', '2026-02');
  assert.deepEqual(await texts(page.locator('.challenge-card.collected h3')), ['Still Waters']);

  await page.click('.heading-actions [data-action="wisdom-library"]');
  assert.deepEqual(await texts(page.locator('.wisdom-card h3')), ['Roi']);
  assert.equal(await page.locator('.wisdom-card .original-text').getAttribute('dir'), 'auto');

  // The next day the win recorded ahead of time counts; the newest study comes first.
  await page.clock.setSystemTime(new Date('2026-03-11T09:00:00'));
  await page.click('[data-action="daily-calendar"]');
  await page.selectOption('#challenge-month', '2026-03');
  assert.equal(await tomorrow.locator('.challenge-status').textContent(), 'Wisdom collected');
  await page.click('.heading-actions [data-action="wisdom-library"]');
  assert.equal(await page.locator('.results-count').textContent(), '2 biblical words collected');
  assert.deepEqual(await texts(page.locator('.wisdom-card h3')), ['Sinapi', 'Roi']);
  await page.close();
});

test('without a challenge today the banner invites to explore, and the month shows its empty card', async () => {
  const page = await openGames(context, server.origin, {
    files: gameContent({ withChallenges: { '2026-02-27': challenges['2026-02-27'] } }),
  });
  assert.equal(await page.locator('.daily-banner h2').textContent(), 'Explore a Bible word search');
  assert.deepEqual(await texts(page.locator('.daily-banner button')), ['Browse daily challenges']);
  await page.click('.daily-banner [data-action="daily-calendar"]');
  assert.equal(await page.locator('#challenge-month').inputValue(), '2026-03');
  assert.equal(await page.locator('.empty-state h3').textContent(), 'No challenges have been published for this month.');
  await page.close();
});

test('a daily puzzle has eight directions and no clock whatever its record says; an unknown pack shows the first', async () => {
  const timed = { ...challenges[TODAY], timeLimit: 60, allowDiagonals: false, allowBackwards: false };
  const page = await openGames(context, server.origin, {
    files: gameContent({ withChallenges: { ...challenges, [TODAY]: timed } }),
  });
  await page.click('.daily-banner [data-action="daily-game"]');
  assert.equal(await page.locator('#game-clock').textContent(), 'No time limit');
  const rules = await page.evaluate(async () => {
    const { game } = (await import('/app/state.js')).state.ui;
    return { timeLimit: game.timeLimit, diagonals: game.allowDiagonals, backwards: game.allowBackwards, deadline: game.deadline };
  });
  assert.deepEqual(rules, { timeLimit: 0, diagonals: true, backwards: true, deadline: null });

  await page.click('.heading-actions [data-action="leave-game"]');
  await page.click('[data-action="games-home"]');
  await page.evaluate(async () => {
    (await import('/app/state.js')).state.ui.gameBook = 'NOPE';
    (await import('/app/frame.js')).render();
  });
  assert.equal(await page.inputValue('#game-book'), 'GEN');
  assert.deepEqual(await texts(page.locator('.level-card h3')), ['Creation', 'The Garden', 'The Flood']);
  await page.click('[data-action="start-game"][data-id="GEN_EASY_1"]');
  assert.equal(await page.locator('.page-subtitle').textContent(), 'Genesis · easy');
  await page.close();
});
