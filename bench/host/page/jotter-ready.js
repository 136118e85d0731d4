// Opens the long reflection in the jotter with the caret at the end of its
// body, and starts timing every keystroke typed into it afterwards:
//  - the page's own work: the input event's handling, from a listener that
//    runs before the page's own to one that runs after it;
//  - keydown to the next frame: from the keydown event until the frame after
//    the input has been drawn.
const until = (test) =>
  new Promise((resolve) => {
    const check = () => (test() ? resolve() : setTimeout(check, 10));
    check();
  });
await until(() => document.querySelector('.app-shell'));
document.querySelector('[data-nav="notes"]').click();
const first = '[data-action="edit-note"][data-id="00000000-0000-4000-8000-000000000000"]';
await until(() => document.querySelector(first));
document.querySelector(first).click();
await until(() => document.querySelector('#note-body')?.value.length === 19800);
const body = document.querySelector('#note-body');
body.focus();
body.setSelectionRange(body.value.length, body.value.length);
const samples = { work: [], frame: [] };
window.keystrokeSamples = samples;
let keydownAt = 0;
let inputAt = 0;
window.addEventListener('keydown', () => {
  keydownAt = performance.now();
}, true);
window.addEventListener('input', () => {
  inputAt = performance.now();
}, true);
window.addEventListener('input', () => {
  samples.work.push(performance.now() - inputAt);
  const start = keydownAt;
  requestAnimationFrame(() => setTimeout(() => samples.frame.push(performance.now() - start), 0));
});
return { focused: document.activeElement === body, length: body.value.length };
