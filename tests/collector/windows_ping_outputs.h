#pragma once

#include <string_view>

// ping.exe output as it reaches a pipe, in the display language and the console's OEM code
// page. Composed in the shape ping.exe prints (UTF-8 text converted with iconv), byte for
// byte as escaped strings.
namespace tna::collector::testing {

// Portuguese (Brazil), CP850: a timeout, a reply under 1 ms, the loss wrapped
constexpr std::string_view kPortugueseCP850 =
    "\r\n"
    "Disparando 8.8.8.8 com 32 bytes de dados:\r\n"
    "Resposta de 8.8.8.8: bytes=32 tempo=14ms TTL=117\r\n"
    "Esgotado o tempo limite do pedido.\r\n"
    "Resposta de 8.8.8.8: bytes=32 tempo=15ms TTL=117\r\n"
    "Resposta de 8.8.8.8: bytes=32 tempo<1ms TTL=117\r\n"
    "\r\n"
    "Estat\xa1sticas do Ping para 8.8.8.8:\r\n"
    "    Pacotes: Enviados = 4, Recebidos = 3, Perdidos = 1 (25% de\r\n"
    "             perda),\r\n"
    "Aproximar um n\xa3mero redondo de vezes em milissegundos:\r\n"
    "    M\xa1nimo = 0ms, M\xa0ximo = 15ms, M\x82"
    "dia = 9ms\r\n";

// German, CP850: the packet summary wrapped after its three numbers
constexpr std::string_view kGermanCP850 =
    "\r\n"
    "Ping wird ausgef\x81hrt f\x81r 8.8.8.8 mit 32 Bytes Daten:\r\n"
    "Antwort von 8.8.8.8: Bytes=32 Zeit=13ms TTL=117\r\n"
    "Antwort von 8.8.8.8: Bytes=32 Zeit=14ms TTL=117\r\n"
    "Antwort von 8.8.8.8: Bytes=32 Zeit=13ms TTL=117\r\n"
    "Antwort von 8.8.8.8: Bytes=32 Zeit=14ms TTL=117\r\n"
    "\r\n"
    "Ping-Statistik f\x81r 8.8.8.8:\r\n"
    "    Pakete: Gesendet = 4, Empfangen = 4, Verloren = 0\r\n"
    "    (0% Verlust),\r\n"
    "Ca. Zeitangaben in Millisek.:\r\n"
    "    Minimum = 13ms, Maximum = 14ms, Mittelwert = 13ms\r\n";

// French, CP850: a blank before the colon and before each reply's unit
constexpr std::string_view kFrenchCP850 =
    "\r\n"
    "Envoi d'une requ\x88te 'Ping'  8.8.8.8 avec 32 octets de donn\x82"
    "es :\r\n"
    "R\x82ponse de 8.8.8.8 : octets=32 temps=14 ms TTL=117\r\n"
    "D\x82lai d'attente de la demande d\x82pass\x82.\r\n"
    "R\x82ponse de 8.8.8.8 : octets=32 temps=16 ms TTL=117\r\n"
    "D\x82lai d'attente de la demande d\x82pass\x82.\r\n"
    "\r\n"
    "Statistiques Ping pour 8.8.8.8:\r\n"
    "    Paquets : envoy\x82s = 4, re\x87us = 2, perdus = 2 (perte 50%),\r\n"
    "Dur\x82"
    "e approximative des boucles en millisecondes :\r\n"
    "    Minimum = 14ms, Maximum = 16ms, Moyenne = 15ms\r\n";

// Russian, CP866: its own millisecond units, some after a blank, the loss wrapped
constexpr std::string_view kRussianCP866 =
    "\r\n"
    "\x8e\xa1\xac\xa5\xad \xaf\xa0\xaa\xa5\xe2\xa0\xac\xa8 \xe1 8.8.8.8 \xaf\xae \xe1 32 "
    "\xa1\xa0\xa9\xe2\xa0\xac\xa8 \xa4\xa0\xad\xad\xeb\xe5:\r\n"
    "\x8e\xe2\xa2\xa5\xe2 \xae\xe2 8.8.8.8: \xe7\xa8\xe1\xab\xae \xa1\xa0\xa9\xe2=32 "
    "\xa2\xe0\xa5\xac\xef=20\xac\xe1 TTL=117\r\n"
    "\x8e\xe2\xa2\xa5\xe2 \xae\xe2 8.8.8.8: \xe7\xa8\xe1\xab\xae \xa1\xa0\xa9\xe2=32 "
    "\xa2\xe0\xa5\xac\xef=22\xac\xe1 TTL=117\r\n"
    "\x8e\xe2\xa2\xa5\xe2 \xae\xe2 8.8.8.8: \xe7\xa8\xe1\xab\xae \xa1\xa0\xa9\xe2=32 "
    "\xa2\xe0\xa5\xac\xef=21\xac\xe1 TTL=117\r\n"
    "\x8e\xe2\xa2\xa5\xe2 \xae\xe2 8.8.8.8: \xe7\xa8\xe1\xab\xae \xa1\xa0\xa9\xe2=32 "
    "\xa2\xe0\xa5\xac\xef=21\xac\xe1 TTL=117\r\n"
    "\r\n"
    "\x91\xe2\xa0\xe2\xa8\xe1\xe2\xa8\xaa\xa0 Ping \xa4\xab\xef 8.8.8.8:\r\n"
    "    \x8f\xa0\xaa\xa5\xe2\xae\xa2: \xae\xe2\xaf\xe0\xa0\xa2\xab\xa5\xad\xae = 4, "
    "\xaf\xae\xab\xe3\xe7\xa5\xad\xae = 4, \xaf\xae\xe2\xa5\xe0\xef\xad\xae = 0\r\n"
    "    (0% \xaf\xae\xe2\xa5\xe0\xec)\r\n"
    "\x8f\xe0\xa8\xa1\xab\xa8\xa7\xa8\xe2\xa5\xab\xec\xad\xae\xa5 \xa2\xe0\xa5\xac\xef "
    "\xaf\xe0\xa8\xa5\xac\xa0-\xaf\xa5\xe0\xa5\xa4\xa0\xe7\xa8 \xa2 \xac\xe1:\r\n"
    "    \x8c\xa8\xad\xa8\xac\xa0\xab\xec\xad\xae\xa5 = 20\xac\xe1\xa5\xaa, "
    "\x8c\xa0\xaa\xe1\xa8\xac\xa0\xab\xec\xad\xae\xa5 = 22 \xac\xe1\xa5\xaa, "
    "\x91\xe0\xa5\xa4\xad\xa5\xa5 = 21 \xac\xe1\xa5\xaa\r\n";

// Simplified Chinese, CP936: full-width commas in the summaries
constexpr std::string_view kChineseCP936 =
    "\r\n"
    "\xd5\xfd\xd4\xda Ping 8.8.8.8 \xbe\xdf\xd3\xd0 32 "
    "\xd7\xd6\xbd\xda\xb5\xc4\xca\xfd\xbe\xdd:\r\n"
    "\xc0\xb4\xd7\xd4 8.8.8.8 \xb5\xc4\xbb\xd8\xb8\xb4: \xd7\xd6\xbd\xda=32 \xca\xb1\xbc\xe4=13ms "
    "TTL=117\r\n"
    "\xc0\xb4\xd7\xd4 8.8.8.8 \xb5\xc4\xbb\xd8\xb8\xb4: \xd7\xd6\xbd\xda=32 \xca\xb1\xbc\xe4=15ms "
    "TTL=117\r\n"
    "\xc7\xeb\xc7\xf3\xb3\xac\xca\xb1\xa1\xa3\r\n"
    "\xc0\xb4\xd7\xd4 8.8.8.8 \xb5\xc4\xbb\xd8\xb8\xb4: \xd7\xd6\xbd\xda=32 \xca\xb1\xbc\xe4=14ms "
    "TTL=117\r\n"
    "\r\n"
    "8.8.8.8 \xb5\xc4 Ping \xcd\xb3\xbc\xc6\xd0\xc5\xcf\xa2:\r\n"
    "    \xca\xfd\xbe\xdd\xb0\xfc: \xd2\xd1\xb7\xa2\xcb\xcd = 4\xa3\xac\xd2\xd1\xbd\xd3\xca\xd5 = "
    "3\xa3\xac\xb6\xaa\xca\xa7 = 1 (25% \xb6\xaa\xca\xa7)\xa3\xac\r\n"
    "\xcd\xf9\xb7\xb5\xd0\xd0\xb3\xcc\xb5\xc4\xb9\xc0\xbc\xc6\xca\xb1\xbc\xe4("
    "\xd2\xd4\xba\xc1\xc3\xeb\xce\xaa\xb5\xa5\xce\xbb):\r\n"
    "    \xd7\xee\xb6\xcc = 13ms\xa3\xac\xd7\xee\xb3\xa4 = 15ms\xa3\xac\xc6\xbd\xbe\xf9 = 14ms\r\n";

// Japanese, CP932: a blank before each reply's "=", ideographic commas
constexpr std::string_view kJapaneseCP932 =
    "\r\n"
    "8.8.8.8 \x82\xc9 ping \x82\xf0\x91\x97\x90M\x82\xb5\x82\xc4\x82\xa2\x82\xdc\x82\xb7 32 "
    "\x83o\x83"
    "C\x83g\x82\xcc\x83"
    "f\x81[\x83^:\r\n"
    "8.8.8.8 \x82\xa9\x82\xe7\x82\xcc\x89\x9e\x93\x9a: \x83o\x83"
    "C\x83g\x90\x94 =32 \x8e\x9e\x8a\xd4 =12ms TTL=117\r\n"
    "8.8.8.8 \x82\xa9\x82\xe7\x82\xcc\x89\x9e\x93\x9a: \x83o\x83"
    "C\x83g\x90\x94 =32 \x8e\x9e\x8a\xd4 =14ms TTL=117\r\n"
    "8.8.8.8 \x82\xa9\x82\xe7\x82\xcc\x89\x9e\x93\x9a: \x83o\x83"
    "C\x83g\x90\x94 =32 \x8e\x9e\x8a\xd4 =12ms TTL=117\r\n"
    "8.8.8.8 \x82\xa9\x82\xe7\x82\xcc\x89\x9e\x93\x9a: \x83o\x83"
    "C\x83g\x90\x94 =32 \x8e\x9e\x8a\xd4 =14ms TTL=117\r\n"
    "\r\n"
    "8.8.8.8 \x82\xcc ping \x93\x9d\x8cv:\r\n"
    "    \x83p\x83P\x83"
    "b\x83g\x90\x94: \x91\x97\x90M = 4\x81"
    "A\x8e\xf3\x90M = 4\x81"
    "A\x91\xb9\x8e\xb8 = 0 (0% \x82\xcc\x91\xb9\x8e\xb8)\x81"
    "A\r\n"
    "\x83\x89\x83"
    "E\x83\x93\x83h \x83g\x83\x8a\x83"
    "b\x83v\x82\xcc\x8aT\x8eZ\x8e\x9e\x8a\xd4 (\x83~\x83\x8a\x95"
    "b):\r\n"
    "    \x8d\xc5\x8f\xac = 12ms\x81"
    "A\x8d\xc5\x91\xe5 = 14ms\x81"
    "A\x95\xbd\x8b\xcf = 13ms\r\n";

// Korean, CP949: replies under 1 ms, a word right after the address
constexpr std::string_view kKoreanCP949 =
    "\r\n"
    "Ping 192.168.0.1 32\xb9\xd9\xc0\xcc\xc6\xae \xb5\xa5\xc0\xcc\xc5\xcd \xbb\xe7\xbf\xeb:\r\n"
    "192.168.0.1\xc0\xc7 \xc0\xc0\xb4\xe4: \xb9\xd9\xc0\xcc\xc6\xae=32 \xbd\xc3\xb0\xa3<1ms "
    "TTL=64\r\n"
    "192.168.0.1\xc0\xc7 \xc0\xc0\xb4\xe4: \xb9\xd9\xc0\xcc\xc6\xae=32 \xbd\xc3\xb0\xa3=1ms "
    "TTL=64\r\n"
    "192.168.0.1\xc0\xc7 \xc0\xc0\xb4\xe4: \xb9\xd9\xc0\xcc\xc6\xae=32 \xbd\xc3\xb0\xa3<1ms "
    "TTL=64\r\n"
    "192.168.0.1\xc0\xc7 \xc0\xc0\xb4\xe4: \xb9\xd9\xc0\xcc\xc6\xae=32 \xbd\xc3\xb0\xa3=2ms "
    "TTL=64\r\n"
    "\r\n"
    "192.168.0.1\xbf\xa1 \xb4\xeb\xc7\xd1 Ping \xc5\xeb\xb0\xe8:\r\n"
    "    \xc6\xd0\xc5\xb6: \xba\xb8\xb3\xbf = 4, \xb9\xde\xc0\xbd = 4, \xbc\xd5\xbd\xc7 = 0 (0% "
    "\xbc\xd5\xbd\xc7),\r\n"
    "\xbf\xd5\xba\xb9 \xbd\xc3\xb0\xa3(\xb9\xd0\xb8\xae\xc3\xca):\r\n"
    "    \xc3\xd6\xbc\xd2 = 0ms, \xc3\xd6\xb4\xeb = 2ms, \xc6\xf2\xb1\xd5 = 0ms\r\n";

// English: the gateway answers that the host is unreachable
constexpr std::string_view kEnglishUnreachable =
    "\r\n"
    "Pinging 10.1.2.3 with 32 bytes of data:\r\n"
    "Reply from 192.168.1.10: Destination host unreachable.\r\n"
    "Reply from 192.168.1.10: Destination host unreachable.\r\n"
    "Reply from 192.168.1.10: Destination host unreachable.\r\n"
    "Reply from 192.168.1.10: Destination host unreachable.\r\n"
    "\r\n"
    "Ping statistics for 10.1.2.3:\r\n"
    "    Packets: Sent = 4, Received = 4, Lost = 0 (0% loss),\r\n";

// English: a router's "TTL expired" answer among replies; ping.exe's round trips count it as 0ms
constexpr std::string_view kEnglishTTLExpired =
    "\r\n"
    "Pinging dns.google [8.8.8.8] with 32 bytes of data:\r\n"
    "Reply from 10.0.0.1: TTL expired in transit.\r\n"
    "Reply from 8.8.8.8: bytes=32 time=14ms TTL=117\r\n"
    "Request timed out.\r\n"
    "Reply from 8.8.8.8: bytes=32 time=16ms TTL=117\r\n"
    "\r\n"
    "Ping statistics for 8.8.8.8:\r\n"
    "    Packets: Sent = 4, Received = 3, Lost = 1 (25% loss),\r\n"
    "Approximate round trip times in milli-seconds:\r\n"
    "    Minimum = 0ms, Maximum = 16ms, Average = 10ms\r\n";

// Portuguese, CP850: unreachable and TTL-expired answers, a timeout
constexpr std::string_view kPortugueseErrorsCP850 =
    "\r\n"
    "Disparando 10.1.2.3 com 32 bytes de dados:\r\n"
    "Resposta de 192.168.0.10: Host de destino inacess\xa1vel.\r\n"
    "Resposta de 192.168.0.10: Host de destino inacess\xa1vel.\r\n"
    "Esgotado o tempo limite do pedido.\r\n"
    "Resposta de 10.0.0.1: TTL expirou durante o tr\x83nsito.\r\n"
    "\r\n"
    "Estat\xa1sticas do Ping para 10.1.2.3:\r\n"
    "    Pacotes: Enviados = 4, Recebidos = 3, Perdidos = 1 (25% de\r\n"
    "             perda),\r\n";

// Simplified Chinese, CP936: an unreachable answer after a full-width colon among replies
constexpr std::string_view kChineseUnreachableCP936 =
    "\r\n"
    "\xd5\xfd\xd4\xda Ping 8.8.8.8 \xbe\xdf\xd3\xd0 32 "
    "\xd7\xd6\xbd\xda\xb5\xc4\xca\xfd\xbe\xdd:\r\n"
    "\xc0\xb4\xd7\xd4 8.8.8.8 \xb5\xc4\xbb\xd8\xb8\xb4: \xd7\xd6\xbd\xda=32 \xca\xb1\xbc\xe4=30ms "
    "TTL=117\r\n"
    "\xc0\xb4\xd7\xd4 192.168.1.10 "
    "\xb5\xc4\xbb\xd8\xb8\xb4\xa3\xba\xce\xde\xb7\xa8\xb7\xc3\xce\xca\xc4\xbf\xb1\xea\xd6\xf7\xbb"
    "\xfa\xa1\xa3\r\n"
    "\xc0\xb4\xd7\xd4 8.8.8.8 \xb5\xc4\xbb\xd8\xb8\xb4: \xd7\xd6\xbd\xda=32 \xca\xb1\xbc\xe4=30ms "
    "TTL=117\r\n"
    "\xc0\xb4\xd7\xd4 8.8.8.8 \xb5\xc4\xbb\xd8\xb8\xb4: \xd7\xd6\xbd\xda=32 \xca\xb1\xbc\xe4=33ms "
    "TTL=117\r\n"
    "\r\n"
    "8.8.8.8 \xb5\xc4 Ping \xcd\xb3\xbc\xc6\xd0\xc5\xcf\xa2:\r\n"
    "    \xca\xfd\xbe\xdd\xb0\xfc: \xd2\xd1\xb7\xa2\xcb\xcd = 4\xa3\xac\xd2\xd1\xbd\xd3\xca\xd5 = "
    "4\xa3\xac\xb6\xaa\xca\xa7 = 0 (0% \xb6\xaa\xca\xa7)\xa3\xac\r\n"
    "\xcd\xf9\xb7\xb5\xd0\xd0\xb3\xcc\xb5\xc4\xb9\xc0\xbc\xc6\xca\xb1\xbc\xe4("
    "\xd2\xd4\xba\xc1\xc3\xeb\xce\xaa\xb5\xa5\xce\xbb):\r\n"
    "    \xd7\xee\xb6\xcc = 0ms\xa3\xac\xd7\xee\xb3\xa4 = 33ms\xa3\xac\xc6\xbd\xbe\xf9 = 23ms\r\n";

// English, IPv6: replies carry no TTL; one unreachable answer
constexpr std::string_view kEnglishIPv6 =
    "\r\n"
    "Pinging 2001:4860:4860::8888 with 32 bytes of data:\r\n"
    "Reply from 2001:4860:4860::8888: time=14ms\r\n"
    "Reply from 2001:db8::1: Destination host unreachable.\r\n"
    "Request timed out.\r\n"
    "Reply from 2001:4860:4860::8888: time=16ms\r\n"
    "\r\n"
    "Ping statistics for 2001:4860:4860::8888:\r\n"
    "    Packets: Sent = 4, Received = 3, Lost = 1 (25% loss),\r\n"
    "Approximate round trip times in milli-seconds:\r\n"
    "    Minimum = 0ms, Maximum = 16ms, Average = 10ms\r\n";

// English, IPv6 loopback with a zone-less address and replies under 1 ms
constexpr std::string_view kEnglishLoopbackIPv6 =
    "\r\n"
    "Pinging ::1 with 32 bytes of data:\r\n"
    "Reply from ::1: time<1ms\r\n"
    "Reply from ::1: time<1ms\r\n"
    "Reply from ::1: time=1ms\r\n"
    "Reply from ::1: time<1ms\r\n"
    "\r\n"
    "Ping statistics for ::1:\r\n"
    "    Packets: Sent = 4, Received = 4, Lost = 0 (0% loss),\r\n"
    "Approximate round trip times in milli-seconds:\r\n"
    "    Minimum = 0ms, Maximum = 1ms, Average = 0ms\r\n";

// Portuguese, CP850: every request timed out
constexpr std::string_view kPortugueseAllLostCP850 =
    "\r\n"
    "Disparando 10.1.2.3 com 32 bytes de dados:\r\n"
    "Esgotado o tempo limite do pedido.\r\n"
    "Esgotado o tempo limite do pedido.\r\n"
    "Esgotado o tempo limite do pedido.\r\n"
    "Esgotado o tempo limite do pedido.\r\n"
    "\r\n"
    "Estat\xa1sticas do Ping para 10.1.2.3:\r\n"
    "    Pacotes: Enviados = 4, Recebidos = 0, Perdidos = 4 (100% de\r\n"
    "             perda),\r\n";

// Italian, CP850: the packet summary wrapped between its second and third number; a timeout
constexpr std::string_view kItalianCP850 =
    "\r\n"
    "Esecuzione di Ping 8.8.8.8 con 32 byte di dati:\r\n"
    "Risposta da 8.8.8.8: byte=32 durata=13ms TTL=117\r\n"
    "Richiesta scaduta.\r\n"
    "Risposta da 8.8.8.8: byte=32 durata=15ms TTL=117\r\n"
    "Risposta da 8.8.8.8: byte=32 durata=14ms TTL=117\r\n"
    "\r\n"
    "Statistiche Ping per 8.8.8.8:\r\n"
    "    Pacchetti: Trasmessi = 4, Ricevuti = 3,\r\n"
    "    Persi = 1 (25% persi),\r\n"
    "Tempo approssimativo percorsi andata/ritorno in millisecondi:\r\n"
    "    Minimo = 13ms, Massimo = 15ms, Medio = 14ms\r\n";

// English, IPv6 with a source address given (-S): the request header names two addresses
constexpr std::string_view kEnglishIPv6FromSource =
    "\r\n"
    "Pinging 2001:db8::1 from 2001:db8::2 with 32 bytes of data:\r\n"
    "Reply from 2001:db8::1: time=1ms\r\n"
    "Reply from 2001:db8::1: time=2ms\r\n"
    "Reply from 2001:db8::1: time=1ms\r\n"
    "Reply from 2001:db8::1: time=2ms\r\n"
    "\r\n"
    "Ping statistics for 2001:db8::1:\r\n"
    "    Packets: Sent = 4, Received = 4, Lost = 0 (0% loss),\r\n"
    "Approximate round trip times in milli-seconds:\r\n"
    "    Minimum = 1ms, Maximum = 2ms, Average = 1ms\r\n";

}  // namespace tna::collector::testing
