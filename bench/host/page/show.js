// Defines window.showView(view, theme) for the screenshots: draws one page or
// view of the program in a theme and resolves once it is drawn and its
// content has loaded, with the keyboard focus taken off any field (a blinking
// caret would differ from picture to picture).
await new Promise((resolve) => {
  const check = () => (document.querySelector('.app-shell') ? resolve() : setTimeout(check, 10));
  check();
});
const { state } = await import('/app/state.js');
const { navigate } = await import('/app/frame.js');
const { closeModal } = await import('/app/dialog.js');
const { search } = await import('/app/reader/index.js');
const until = (test) =>
  new Promise((resolve, reject) => {
    const started = performance.now();
    const check = () => {
      if (test()) resolve();
      else if (performance.now() - started > 10000) reject(new Error('the view did not finish drawing'));
      else setTimeout(check, 20);
    };
    check();
  });
const frames = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
window.showView = async (view, theme) => {
  closeModal();
  state.model.settings.theme = theme;
  const [page, extra] = view.split('+');
  navigate(page);
  if (page === 'bible') await until(() => document.querySelector('#verses .verse'));
  // The comparison shows on the Bible page only in its own view.
  const comparing = () => Boolean(document.querySelector('.comparison-verse'));
  if (page === 'bible' && comparing() !== (extra === 'compare')) {
    const wanted = !comparing();
    document.querySelector('[data-action="compare"]').click();
    await until(() => comparing() === wanted);
  }
  if (extra === 'search') {
    search('still waters');
    await until(() => document.querySelector('.search-result'));
  }
  if (extra === 'dialog') {
    document.querySelector('[data-action="new-folder"]').click();
    await until(() => document.querySelector('#folder-form'));
  }
  if (extra !== 'dialog') document.activeElement?.blur();
  await frames();
  return { view, theme, title: document.title };
};
return 'ready';
