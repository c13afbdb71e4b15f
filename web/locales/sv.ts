export default {
  common: {
    loading: 'Laddar...',
  },
}
