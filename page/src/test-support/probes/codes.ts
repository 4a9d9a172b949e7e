// Entry of test builds only, so end-to-end checks can run the clock check
// and the code generator in the real web view; release builds never compile it.
export { TimeSync } from '../../codes/time-sync';
export { codeAt, currentCode, correctedNow } from '../../codes/secrets';
export { currentTimeOffset } from '../../codes/clock';
