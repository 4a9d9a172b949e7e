// Public suffixes for telling a site's registrable domain: for each
// top-level domain the second-level labels that are public suffixes under
// it (ASCII host names only), and the hosting services whose every customer
// is a site of its own. Taken from the Public Suffix List.
export const SECOND_LEVEL_SUFFIXES =
  'ac:com,edu,gov,net,mil,org;' +
  'ad:nom;' +
  'ae:co,net,org,sch,ac,gov,mil;' +
  'aero:accident-investigation,accident-prevention,aerobatic,aeroclub,aerodrome,agents,aircraft,airline,airport,air-surveillance,airtraffic,air-traffic-control,ambulance,amusement,association,author,ballooning,broker,caa,cargo,catering,certification,championship,charter,civilaviation,club,conference,consultant,consulting,control,council,crew,design,dgca,educator,emergency,engine,engineer,entertainment,equipment,exchange,express,federation,flight,fuel,gliding,government,groundhandling,group,hanggliding,homebuilt,insurance,journal,journalist,leasing,logistics,magazine,maintenance,media,microlight,modelling,navigation,parachuting,paragliding,passenger-association,pilot,press,production,recreation,repbody,res,research,rotorcraft,safety,scientist,services,show,skydiving,software,student,trader,trading,trainer,union,workinggroup,works;' +
  'af:gov,com,org,net,edu;' +
  'ag:com,org,net,co,nom;' +
  'ai:off,com,net,org;' +
  'al:com,edu,gov,mil,net,org;' +
  'am:co,com,commune,net,org;' +
  'ao:ed,gv,og,co,pb,it;' +
  'ar:bet,com,coop,edu,gob,gov,int,mil,musica,mutual,net,org,senasa,tur;' +
  'arpa:e164,in-addr,ip6,iris,uri,urn;' +
  'as:gov;' +
  'at:ac,co,gv,or;' +
  'au:com,net,org,edu,gov,asn,id,info,conf,oz,act,nsw,nt,qld,sa,tas,vic,wa;' +
  'aw:com;' +
  'az:com,net,int,gov,org,edu,info,pp,mil,name,pro,biz;' +
  'ba:com,edu,gov,mil,net,org;' +
  'bb:biz,co,com,edu,gov,info,net,org,store,tv;' +
  'be:ac;' +
  'bf:gov;' +
  'bg:a,b,c,d,e,f,g,h,i,j,k,l,m,n,o,p,q,r,s,t,u,v,w,x,y,z,0,1,2,3,4,5,6,7,8,9;' +
  'bh:com,edu,net,org,gov;' +
  'bi:co,com,edu,or,org;' +
  'bj:africa,agro,architectes,assur,avocats,co,com,eco,econo,edu,info,loisirs,money,net,org,ote,resto,restaurant,tourism,univ;' +
  'bm:com,edu,gov,net,org;' +
  'bn:com,edu,gov,net,org;' +
  'bo:com,edu,gob,int,org,net,mil,tv,web,academia,agro,arte,blog,bolivia,ciencia,cooperativa,democracia,deporte,ecologia,economia,empresa,indigena,industria,info,medicina,movimiento,musica,natural,nombre,noticias,patria,politica,profesional,plurinacional,pueblo,revista,salud,tecnologia,tksat,transporte,wiki;' +
  'br:9guacu,abc,adm,adv,agr,aju,am,anani,aparecida,app,arq,art,ato,b,barueri,belem,bhz,bib,bio,blog,bmd,boavista,bsb,campinagrande,campinas,caxias,cim,cng,cnt,com,contagem,coop,coz,cri,cuiaba,curitiba,def,des,det,dev,ecn,eco,edu,emp,enf,eng,esp,etc,eti,far,feira,flog,floripa,fm,fnd,fortal,fot,foz,fst,g12,geo,ggf,goiania,gov,gru,imb,ind,inf,jab,jampa,jdf,joinville,jor,jus,leg,lel,log,londrina,macapa,maceio,manaus,maringa,mat,med,mil,morena,mp,mus,natal,net,niteroi,not,ntr,odo,ong,org,osasco,palmas,poa,ppg,pro,psc,psi,pvh,qsl,radio,rec,recife,rep,ribeirao,rio,riobranco,riopreto,salvador,sampa,santamaria,santoandre,saobernardo,saogonca,seg,sjc,slg,slz,sorocaba,srv,taxi,tc,tec,teo,the,tmp,trd,tur,tv,udi,vet,vix,vlog,wiki,zlg;' +
  'bs:com,net,org,edu,gov;' +
  'bt:com,edu,gov,net,org;' +
  'bw:co,org;' +
  'by:gov,mil,com,of;' +
  'bz:com,net,org,edu,gov;' +
  'ca:ab,bc,mb,nb,nf,nl,ns,nt,nu,on,pe,qc,sk,yk,gc;' +
  'cd:gov;' +
  'ci:org,or,com,co,edu,ed,ac,net,go,asso,int,presse,md,gouv;' +
  'cl:co,gob,gov,mil;' +
  'cm:co,com,gov,net;' +
  'cn:ac,com,edu,gov,net,org,mil,ah,bj,cq,fj,gd,gs,gz,gx,ha,hb,he,hi,hl,hn,jl,js,jx,ln,nm,nx,qh,sc,sd,sh,sn,sx,tj,xj,xz,yn,zj,hk,mo,tw;' +
  'co:arts,com,edu,firm,gov,info,int,mil,net,nom,org,rec,web;' +
  'cr:ac,co,ed,fi,go,or,sa;' +
  'cu:com,edu,org,net,gov,inf;' +
  'cv:com,edu,int,nome,org;' +
  'cw:com,edu,net,org;' +
  'cx:gov;' +
  'cy:ac,biz,com,ekloges,gov,ltd,mil,net,org,press,pro,tm;' +
  'dm:com,net,org,edu,gov;' +
  'do:art,com,edu,gob,gov,mil,net,org,sld,web;' +
  'dz:art,asso,com,edu,gov,org,net,pol,soc,tm;' +
  'ec:com,info,net,fin,k12,med,pro,org,edu,gov,gob,mil;' +
  'ee:edu,gov,riik,lib,med,com,pri,aip,org,fie;' +
  'eg:com,edu,eun,gov,mil,name,net,org,sci;' +
  'es:com,nom,org,gob,edu;' +
  'et:com,gov,org,edu,biz,name,info,net;' +
  'fi:aland;' +
  'fj:ac,biz,com,gov,info,mil,name,net,org,pro;' +
  'fm:com,edu,net,org;' +
  'fr:asso,com,gouv,nom,prd,tm,aeroport,avocat,avoues,cci,chambagri,chirurgiens-dentistes,experts-comptables,geometre-expert,greta,huissier-justice,medecin,notaires,pharmacien,port,veterinaire;' +
  'gd:edu,gov;' +
  'ge:com,edu,gov,org,mil,net,pvt;' +
  'gg:co,net,org;' +
  'gh:com,edu,gov,org,mil;' +
  'gi:com,ltd,gov,mod,edu,org;' +
  'gl:co,com,edu,net,org;' +
  'gn:ac,com,edu,gov,org,net;' +
  'gp:com,net,mobi,edu,org,asso;' +
  'gr:com,edu,net,org,gov;' +
  'gt:com,edu,gob,ind,mil,net,org;' +
  'gu:com,edu,gov,guam,info,net,org,web;' +
  'gy:co,com,edu,gov,net,org;' +
  'hk:com,edu,gov,idv,net,org;' +
  'hn:com,edu,org,net,mil,gob;' +
  'hr:iz,from,name,com;' +
  'ht:com,shop,firm,info,adult,net,pro,org,med,art,coop,pol,asso,edu,rel,gouv,perso;' +
  'hu:co,info,org,priv,sport,tm,2000,agrar,bolt,casino,city,erotica,erotika,film,forum,games,hotel,ingatlan,jogasz,konyvelo,lakas,media,news,reklam,sex,shop,suli,szex,tozsde,utazas,video;' +
  'id:ac,biz,co,desa,go,mil,my,net,or,ponpes,sch,web;' +
  'ie:gov;' +
  'il:ac,co,gov,idf,k12,muni,net,org;' +
  'im:ac,co,com,net,org,tt,tv;' +
  'in:5g,6g,ac,ai,am,bihar,biz,business,ca,cn,co,com,coop,cs,delhi,dr,edu,er,firm,gen,gov,gujarat,ind,info,int,internet,io,me,mil,net,nic,org,pg,post,pro,res,travel,tv,uk,up,us;' +
  'int:eu;' +
  'io:com;' +
  'iq:gov,edu,mil,com,org,net;' +
  'ir:ac,co,gov,id,net,org,sch;' +
  'is:net,com,edu,gov,org,int;' +
  'it:gov,edu,abr,abruzzo,aosta-valley,aostavalley,bas,basilicata,cal,calabria,cam,campania,emilia-romagna,emiliaromagna,emr,friuli-v-giulia,friuli-ve-giulia,friuli-vegiulia,friuli-venezia-giulia,friuli-veneziagiulia,friuli-vgiulia,friuliv-giulia,friulive-giulia,friulivegiulia,friulivenezia-giulia,friuliveneziagiulia,friulivgiulia,fvg,laz,lazio,lig,liguria,lom,lombardia,lombardy,lucania,mar,marche,mol,molise,piedmont,piemonte,pmn,pug,puglia,sar,sardegna,sardinia,sic,sicilia,sicily,taa,tos,toscana,trentin-sud-tirol,trentin-sudtirol,trentin-sued-tirol,trentin-suedtirol,trentino-a-adige,trentino-aadige,trentino-alto-adige,trentino-altoadige,trentino-s-tirol,trentino-stirol,trentino-sud-tirol,trentino-sudtirol,trentino-sued-tirol,trentino-suedtirol,trentino,trentinoa-adige,trentinoaadige,trentinoalto-adige,trentinoaltoadige,trentinos-tirol,trentinostirol,trentinosud-tirol,trentinosudtirol,trentinosued-tirol,trentinosuedtirol,trentinsud-tirol,trentinsudtirol,trentinsued-tirol,trentinsuedtirol,tuscany,umb,umbria,val-d-aosta,val-daosta,vald-aosta,valdaosta,valle-aosta,valle-d-aosta,valle-daosta,valleaosta,valled-aosta,valledaosta,vallee-aoste,vallee-d-aoste,valleeaoste,valleedaoste,vao,vda,ven,veneto,ag,agrigento,al,alessandria,alto-adige,altoadige,an,ancona,andria-barletta-trani,andria-trani-barletta,andriabarlettatrani,andriatranibarletta,ao,aosta,aoste,ap,aq,aquila,ar,arezzo,ascoli-piceno,ascolipiceno,asti,at,av,avellino,ba,balsan-sudtirol,balsan-suedtirol,balsan,bari,barletta-trani-andria,barlettatraniandria,belluno,benevento,bergamo,bg,bi,biella,bl,bn,bo,bologna,bolzano-altoadige,bolzano,bozen-sudtirol,bozen-suedtirol,bozen,br,brescia,brindisi,bs,bt,bulsan-sudtirol,bulsan-suedtirol,bulsan,bz,ca,cagliari,caltanissetta,campidano-medio,campidanomedio,campobasso,carbonia-iglesias,carboniaiglesias,carrara-massa,carraramassa,caserta,catania,catanzaro,cb,ce,cesena-forli,cesenaforli,ch,chieti,ci,cl,cn,co,como,cosenza,cr,cremona,crotone,cs,ct,cuneo,cz,dell-ogliastra,dellogliastra,en,enna,fc,fe,fermo,ferrara,fg,fi,firenze,florence,fm,foggia,forli-cesena,forlicesena,fr,frosinone,ge,genoa,genova,go,gorizia,gr,grosseto,iglesias-carbonia,iglesiascarbonia,im,imperia,is,isernia,kr,la-spezia,laquila,laspezia,latina,lc,le,lecce,lecco,li,livorno,lo,lodi,lt,lu,lucca,macerata,mantova,massa-carrara,massacarrara,matera,mb,mc,me,medio-campidano,mediocampidano,messina,mi,milan,milano,mn,mo,modena,monza-brianza,monza-e-della-brianza,monza,monzabrianza,monzaebrianza,monzaedellabrianza,ms,mt,na,naples,napoli,no,novara,nu,nuoro,og,ogliastra,olbia-tempio,olbiatempio,or,oristano,ot,pa,padova,padua,palermo,parma,pavia,pc,pd,pe,perugia,pesaro-urbino,pesarourbino,pescara,pg,pi,piacenza,pisa,pistoia,pn,po,pordenone,potenza,pr,prato,pt,pu,pv,pz,ra,ragusa,ravenna,rc,re,reggio-calabria,reggio-emilia,reggiocalabria,reggioemilia,rg,ri,rieti,rimini,rm,rn,ro,roma,rome,rovigo,sa,salerno,sassari,savona,si,siena,siracusa,so,sondrio,sp,sr,ss,suedtirol,sv,ta,taranto,te,tempio-olbia,tempioolbia,teramo,terni,tn,to,torino,tp,tr,trani-andria-barletta,trani-barletta-andria,traniandriabarletta,tranibarlettaandria,trapani,trento,treviso,trieste,ts,turin,tv,ud,udine,urbino-pesaro,urbinopesaro,va,varese,vb,vc,ve,venezia,venice,verbania,vercelli,verona,vi,vibo-valentia,vibovalentia,vicenza,viterbo,vr,vs,vt,vv;' +
  'je:co,net,org;' +
  'jo:com,org,net,edu,sch,gov,mil,name;' +
  'jp:ac,ad,co,ed,go,gr,lg,ne,or,aichi,akita,aomori,chiba,ehime,fukui,fukuoka,fukushima,gifu,gunma,hiroshima,hokkaido,hyogo,ibaraki,ishikawa,iwate,kagawa,kagoshima,kanagawa,kochi,kumamoto,kyoto,mie,miyagi,miyazaki,nagano,nagasaki,nara,niigata,oita,okayama,okinawa,osaka,saga,saitama,shiga,shimane,shizuoka,tochigi,tokushima,tokyo,tottori,toyama,wakayama,yamagata,yamaguchi,yamanashi;' +
  'ke:ac,co,go,info,me,mobi,ne,or,sc;' +
  'kg:org,net,com,edu,gov,mil;' +
  'ki:edu,biz,net,org,gov,info,com;' +
  'km:org,nom,gov,prd,tm,edu,mil,ass,com,coop,asso,presse,medecin,notaires,pharmaciens,veterinaire,gouv;' +
  'kn:net,org,edu,gov;' +
  'kp:com,edu,gov,org,rep,tra;' +
  'kr:ac,co,es,go,hs,kg,mil,ms,ne,or,pe,re,sc,busan,chungbuk,chungnam,daegu,daejeon,gangwon,gwangju,gyeongbuk,gyeonggi,gyeongnam,incheon,jeju,jeonbuk,jeonnam,seoul,ulsan;' +
  'kw:com,edu,emb,gov,ind,net,org;' +
  'ky:com,edu,net,org;' +
  'kz:org,edu,net,gov,mil,com;' +
  'la:int,net,info,edu,gov,per,com,org;' +
  'lb:com,edu,gov,net,org;' +
  'lc:com,net,co,org,edu,gov;' +
  'lk:gov,sch,net,int,com,org,edu,ngo,soc,web,ltd,assn,grp,hotel,ac;' +
  'lr:com,edu,gov,org,net;' +
  'ls:ac,biz,co,edu,gov,info,net,org,sc;' +
  'lt:gov;' +
  'lv:com,edu,gov,org,mil,id,net,asn,conf;' +
  'ly:com,net,gov,plc,edu,sch,med,org,id;' +
  'ma:co,net,gov,org,ac,press;' +
  'mc:tm,asso;' +
  'me:co,net,org,edu,ac,gov,its,priv;' +
  'mg:org,nom,gov,prd,tm,edu,mil,com,co;' +
  'mk:com,org,net,edu,gov,inf,name;' +
  'ml:com,edu,gouv,gov,net,org,presse;' +
  'mn:gov,edu,org;' +
  'mo:com,net,org,edu,gov;' +
  'mr:gov;' +
  'ms:com,edu,gov,net,org;' +
  'mt:com,edu,net,org;' +
  'mu:com,net,org,gov,ac,co,or;' +
  'museum:academy,agriculture,air,airguard,alabama,alaska,amber,ambulance,american,americana,americanantiques,americanart,amsterdam,and,annefrank,anthro,anthropology,antiques,aquarium,arboretum,archaeological,archaeology,architecture,art,artanddesign,artcenter,artdeco,arteducation,artgallery,arts,artsandcrafts,asmatart,assassination,assisi,association,astronomy,atlanta,austin,australia,automotive,aviation,axis,badajoz,baghdad,bahn,bale,baltimore,barcelona,baseball,basel,baths,bauern,beauxarts,beeldengeluid,bellevue,bergbau,berkeley,berlin,bern,bible,bilbao,bill,birdart,birthplace,bonn,boston,botanical,botanicalgarden,botanicgarden,botany,brandywinevalley,brasil,bristol,british,britishcolumbia,broadcast,brunel,brussel,brussels,bruxelles,building,burghof,bus,bushey,cadaques,california,cambridge,can,canada,capebreton,carrier,cartoonart,casadelamoneda,castle,castres,celtic,center,chattanooga,cheltenham,chesapeakebay,chicago,children,childrens,childrensgarden,chiropractic,chocolate,christiansburg,cincinnati,cinema,circus,civilisation,civilization,civilwar,clinton,clock,coal,coastaldefence,cody,coldwar,collection,colonialwilliamsburg,coloradoplateau,columbia,columbus,communication,communications,community,computer,computerhistory,contemporary,contemporaryart,convent,copenhagen,corporation,corvette,costume,countryestate,county,crafts,cranbrook,creation,cultural,culturalcenter,culture,cyber,cymru,dali,dallas,database,ddr,decorativearts,delaware,delmenhorst,denmark,depot,design,detroit,dinosaur,discovery,dolls,donostia,durham,eastafrica,eastcoast,education,educational,egyptian,eisenbahn,elburg,elvendrell,embroidery,encyclopedic,england,entomology,environment,environmentalconservation,epilepsy,essex,estate,ethnology,exeter,exhibition,family,farm,farmequipment,farmers,farmstead,field,figueres,filatelia,film,fineart,finearts,finland,flanders,florida,force,fortmissoula,fortworth,foundation,francaise,frankfurt,franziskaner,freemasonry,freiburg,fribourg,frog,fundacio,furniture,gallery,garden,gateway,geelvinck,gemological,geology,georgia,giessen,glas,glass,gorge,grandrapids,graz,guernsey,halloffame,hamburg,handson,harvestcelebration,hawaii,health,heimatunduhren,hellas,helsinki,hembygdsforbund,heritage,histoire,historical,historicalsociety,historichouses,historisch,historisches,history,historyofscience,horology,house,humanities,illustration,imageandsound,indian,indiana,indianapolis,indianmarket,intelligence,interactive,iraq,iron,isleofman,jamison,jefferson,jerusalem,jewelry,jewish,jewishart,jfk,journalism,judaica,judygarland,juedisches,juif,karate,karikatur,kids,koebenhavn,koeln,kunst,kunstsammlung,kunstunddesign,labor,labour,lajolla,lancashire,landes,lans,larsson,lewismiller,lincoln,linz,living,livinghistory,localhistory,london,losangeles,louvre,loyalist,lucerne,luxembourg,luzern,mad,madrid,mallorca,manchester,mansion,mansions,manx,marburg,maritime,maritimo,maryland,marylhurst,media,medical,medizinhistorisches,meeres,memorial,mesaverde,michigan,midatlantic,military,mill,miners,mining,minnesota,missile,missoula,modern,moma,money,monmouth,monticello,montreal,moscow,motorcycle,muenchen,muenster,mulhouse,muncie,museet,museumcenter,museumvereniging,music,national,nationalfirearms,nationalheritage,nativeamerican,naturalhistory,naturalhistorymuseum,naturalsciences,nature,naturhistorisches,natuurwetenschappen,naumburg,naval,nebraska,neues,newhampshire,newjersey,newmexico,newport,newspaper,newyork,niepce,norfolk,north,nrw,nyc,nyny,oceanographic,oceanographique,omaha,online,ontario,openair,oregon,oregontrail,otago,oxford,pacific,paderborn,palace,paleo,palmsprings,panama,paris,pasadena,pharmacy,philadelphia,philadelphiaarea,philately,phoenix,photography,pilots,pittsburgh,planetarium,plantation,plants,plaza,portal,portland,portlligat,posts-and-telecommunications,preservation,presidio,press,project,public,pubol,quebec,railroad,railway,research,resistance,riodejaneiro,rochester,rockart,roma,russia,saintlouis,salem,salvadordali,salzburg,sandiego,sanfrancisco,santabarbara,santacruz,santafe,saskatchewan,satx,savannahga,schlesisches,schoenbrunn,schokoladen,school,schweiz,science,scienceandhistory,scienceandindustry,sciencecenter,sciencecenters,science-fiction,sciencehistory,sciences,sciencesnaturelles,scotland,seaport,settlement,settlers,shell,sherbrooke,sibenik,silk,ski,skole,society,sologne,soundandvision,southcarolina,southwest,space,spy,square,stadt,stalbans,starnberg,state,stateofdelaware,station,steam,steiermark,stjohn,stockholm,stpetersburg,stuttgart,suisse,surgeonshall,surrey,svizzera,sweden,sydney,tank,tcm,technology,telekommunikation,television,texas,textile,theater,time,timekeeping,topology,torino,touch,town,transport,tree,trolley,trust,trustee,uhren,ulm,undersea,university,usa,usantiques,usarts,uscountryestate,usculture,usdecorativearts,usgarden,ushistory,ushuaia,uslivinghistory,utah,uvic,valley,vantaa,versailles,viking,village,virginia,virtual,virtuel,vlaanderen,volkenkunde,wales,wallonie,war,washingtondc,watchandclock,watch-and-clock,western,westfalen,whaling,wildlife,williamsburg,windmill,workshop,york,yorkshire,yosemite,youth,zoological,zoology;' +
  'mv:aero,biz,com,coop,edu,gov,info,int,mil,museum,name,net,org,pro;' +
  'mw:ac,biz,co,com,coop,edu,gov,int,museum,net,org;' +
  'mx:com,org,gob,edu,net;' +
  'my:biz,com,edu,gov,mil,name,net,org;' +
  'mz:ac,adv,co,edu,gov,mil,net,org;' +
  'na:info,pro,name,school,or,dr,us,mx,ca,in,cc,tv,ws,mobi,co,com,org;' +
  'nc:asso,nom;' +
  'nf:com,net,per,rec,web,arts,firm,info,other,store;' +
  'ng:com,edu,gov,i,mil,mobi,name,net,org,sch;' +
  'ni:ac,biz,co,com,edu,gob,in,info,int,mil,net,nom,org,web;' +
  'no:fhs,vgs,fylkesbibl,folkebibl,museum,idrett,priv,mil,stat,dep,kommune,herad,aa,ah,bu,fm,hl,hm,jan-mayen,mr,nl,nt,of,ol,oslo,rl,sf,st,svalbard,tm,tr,va,vf,akrehamn,algard,arna,brumunddal,bryne,bronnoysund,drobak,egersund,fetsund,floro,fredrikstad,hokksund,honefoss,jessheim,jorpeland,kirkenes,kopervik,krokstadelva,langevag,leirvik,mjondalen,mo-i-rana,mosjoen,nesoddtangen,orkanger,osoyro,raholt,sandnessjoen,skedsmokorset,slattum,spjelkavik,stathelle,stavern,stjordalshalsen,tananger,tranby,vossevangen,afjord,agdenes,al,alesund,alstahaug,alta,alaheadju,alvdal,amli,amot,andebu,andoy,andasuolo,ardal,aremark,arendal,aseral,asker,askim,askvoll,askoy,asnes,audnedaln,aukra,aure,aurland,aurskog-holand,austevoll,austrheim,averoy,balestrand,ballangen,balat,balsfjord,bahccavuotna,bamble,bardu,beardu,beiarn,bajddar,baidar,berg,bergen,berlevag,bearalvahki,bindal,birkenes,bjarkoy,bjerkreim,bjugn,bodo,badaddja,budejju,bokn,bremanger,bronnoy,bygland,bykle,barum,bievat,bomlo,batsfjord,bahcavuotna,dovre,drammen,drangedal,dyroy,donna,eid,eidfjord,eidsberg,eidskog,eidsvoll,eigersund,elverum,enebakk,engerdal,etne,etnedal,evenes,evenassi,evje-og-hornnes,farsund,fauske,fuossko,fuoisku,fedje,fet,finnoy,fitjar,fjaler,fjell,flakstad,flatanger,flekkefjord,flesberg,flora,fla,folldal,forsand,fosnes,frei,frogn,froland,frosta,frana,froya,fusa,fyresdal,forde,gamvik,gangaviika,gaular,gausdal,gildeskal,giske,gjemnes,gjerdrum,gjerstad,gjesdal,gjovik,gloppen,gol,gran,grane,granvin,gratangen,grimstad,grong,kraanghke,grue,gulen,hadsel,halden,halsa,hamar,hamaroy,habmer,hapmir,hammerfest,hammarfeasta,haram,hareid,harstad,hasvik,aknoluokta,hattfjelldal,aarborte,haugesund,hemne,hemnes,hemsedal,hitra,hjartdal,hjelmeland,hobol,hof,hol,hole,holmestrand,holtalen,hornindal,horten,hurdal,hurum,hvaler,hyllestad,hagebostad,hoyanger,hoylandet,ha,ibestad,inderoy,iveland,jevnaker,jondal,jolster,karasjok,karasjohka,karlsoy,galsa,karmoy,kautokeino,guovdageaidnu,klepp,klabu,kongsberg,kongsvinger,kragero,kristiansand,kristiansund,krodsherad,kvalsund,rahkkeravju,kvam,kvinesdal,kvinnherad,kviteseid,kvitsoy,kvafjord,giehtavuoatna,kvanangen,navuotna,kafjord,gaivuotna,larvik,lavangen,lavagis,loabat,lebesby,davvesiida,leikanger,leirfjord,leka,leksvik,lenvik,leangaviika,lesja,levanger,lier,lierne,lillehammer,lillesand,lindesnes,lindas,lom,loppa,lahppi,lund,lunner,luroy,luster,lyngdal,lyngen,ivgu,lardal,lerdal,lodingen,lorenskog,loten,malvik,masoy,muosat,mandal,marker,marnardal,masfjorden,meland,meldal,melhus,meloy,meraker,moareke,midsund,midtre-gauldal,modalen,modum,molde,moskenes,moss,mosvik,malselv,malatvuopmi,namdalseid,aejrie,namsos,namsskogan,naamesjevuemie,laakesvuemie,nannestad,narvik,narviika,naustdal,nedre-eiker,nesna,nesodden,nesseby,unjarga,nesset,nissedal,nittedal,nord-aurdal,nord-fron,nord-odal,norddal,nordkapp,davvenjarga,nordre-land,nordreisa,raisa,nore-og-uvdal,notodden,naroy,notteroy,odda,oksnes,oppdal,oppegard,orkdal,orland,orskog,orsta,osen,osteroy,ostre-toten,overhalla,ovre-eiker,oyer,oygarden,oystre-slidre,porsanger,porsangu,porsgrunn,radoy,rakkestad,rana,ruovat,randaberg,rauma,rendalen,rennebu,rennesoy,rindal,ringebu,ringerike,ringsaker,rissa,risor,roan,rollag,rygge,ralingen,rodoy,romskog,roros,rost,royken,royrvik,rade,salangen,siellak,saltdal,salat,samnanger,sandefjord,sandnes,sandoy,sarpsborg,sauda,sauherad,sel,selbu,selje,seljord,sigdal,siljan,sirdal,skaun,skedsmo,ski,skien,skiptvet,skjervoy,skierva,skjak,skodje,skanland,skanit,smola,snillfjord,snasa,snoasa,snaase,sogndal,sokndal,sola,solund,songdalen,sortland,spydeberg,stange,stavanger,steigen,steinkjer,stjordal,stokke,stor-elvdal,stord,stordal,storfjord,omasvuotna,strand,stranda,stryn,sula,suldal,sund,sunndal,surnadal,sveio,svelvik,sykkylven,sogne,somna,sondre-land,sor-aurdal,sor-fron,sor-odal,sor-varanger,matta-varjjat,sorfold,sorreisa,sorum,tana,deatnu,time,tingvoll,tinn,tjeldsund,dielddanuorri,tjome,tokke,tolga,torsken,tranoy,tromso,tromsa,romsa,trondheim,troandin,trysil,trana,trogstad,tvedestrand,tydal,tynset,tysfjord,divtasvuodna,divttasvuotna,tysnes,tysvar,tonsberg,ullensaker,ullensvang,ulvik,utsira,vadso,cahcesuolo,vaksdal,valle,vang,vanylven,vardo,varggat,vefsn,vaapste,vega,vegarshei,vennesla,verdal,verran,vestby,vestnes,vestre-slidre,vestre-toten,vestvagoy,vevelstad,vik,vikna,vindafjord,volda,voss,varoy,vagan,voagat,vagsoy,vaga;' +
  'nr:biz,info,gov,edu,org,net,com;' +
  'nz:ac,co,cri,geek,gen,govt,health,iwi,kiwi,maori,mil,net,org,parliament,school;' +
  'om:co,com,edu,gov,med,museum,net,org,pro;' +
  'pa:ac,gob,com,org,sld,edu,net,ing,abo,med,nom;' +
  'pe:edu,gob,nom,mil,org,com,net;' +
  'pf:com,org,edu;' +
  'ph:com,net,org,gov,edu,ngo,mil,i;' +
  'pk:com,net,edu,org,fam,biz,web,gov,gob,gok,gon,gop,gos,info;' +
  'pl:com,net,org,aid,agro,atm,auto,biz,edu,gmina,gsm,info,mail,miasta,media,mil,nieruchomosci,nom,pc,powiat,priv,realestate,rel,sex,shop,sklep,sos,szkola,targi,tm,tourism,travel,turystyka,gov,augustow,babia-gora,bedzin,beskidy,bialowieza,bialystok,bielawa,bieszczady,boleslawiec,bydgoszcz,bytom,cieszyn,czeladz,czest,dlugoleka,elblag,elk,glogow,gniezno,gorlice,grajewo,ilawa,jaworzno,jelenia-gora,jgora,kalisz,kazimierz-dolny,karpacz,kartuzy,kaszuby,katowice,kepno,ketrzyn,klodzko,kobierzyce,kolobrzeg,konin,konskowola,kutno,lapy,lebork,legnica,lezajsk,limanowa,lomza,lowicz,lubin,lukow,malbork,malopolska,mazowsze,mazury,mielec,mielno,mragowo,naklo,nowaruda,nysa,olawa,olecko,olkusz,olsztyn,opoczno,opole,ostroda,ostroleka,ostrowiec,ostrowwlkp,pila,pisz,podhale,podlasie,polkowice,pomorze,pomorskie,prochowice,pruszkow,przeworsk,pulawy,radom,rawa-maz,rybnik,rzeszow,sanok,sejny,slask,slupsk,sosnowiec,stalowa-wola,skoczow,starachowice,stargard,suwalki,swidnica,swiebodzin,swinoujscie,szczecin,szczytno,tarnobrzeg,tgory,turek,tychy,ustka,walbrzych,warmia,warszawa,waw,wegrow,wielun,wlocl,wloclawek,wodzislaw,wolomin,wroclaw,zachpomor,zagan,zarow,zgora,zgorzelec;' +
  'pn:gov,co,org,edu,net;' +
  'pr:com,net,org,gov,edu,isla,pro,biz,info,name,est,prof,ac;' +
  'pro:aaa,aca,acct,avocat,bar,cpa,eng,jur,law,med,recht;' +
  'ps:edu,gov,sec,plo,com,org,net;' +
  'pt:net,gov,org,edu,int,publ,com,nome;' +
  'pw:co,ne,or,ed,go,belau;' +
  'py:com,coop,edu,gov,mil,net,org;' +
  'qa:com,edu,gov,mil,name,net,org,sch;' +
  're:asso,com,nom;' +
  'ro:arts,com,firm,info,nom,nt,org,rec,store,tm,www;' +
  'rs:ac,co,edu,gov,in,org;' +
  'rw:ac,co,coop,gov,mil,net,org;' +
  'sa:com,net,org,gov,med,pub,edu,sch;' +
  'sb:com,edu,gov,net,org;' +
  'sc:com,gov,net,org,edu;' +
  'sd:com,net,org,edu,med,tv,gov,info;' +
  'se:a,ac,b,bd,brand,c,d,e,f,fh,fhsk,fhv,g,h,i,k,komforb,kommunalforbund,komvux,l,lanbib,m,n,naturbruksgymn,o,org,p,parti,pp,press,r,s,t,tm,u,w,x,y,z;' +
  'sg:com,net,org,gov,edu,per;' +
  'sh:com,net,gov,org,mil;' +
  'sl:com,net,edu,gov,org;' +
  'sn:art,com,edu,gouv,org,perso,univ;' +
  'so:com,edu,gov,me,net,org;' +
  'ss:biz,com,edu,gov,me,net,org,sch;' +
  'st:co,com,consulado,edu,embaixada,mil,net,org,principe,saotome,store;' +
  'sv:com,edu,gob,org,red;' +
  'sx:gov;' +
  'sy:edu,gov,net,mil,com,org;' +
  'sz:co,ac,org;' +
  'th:ac,co,go,in,mi,net,or;' +
  'tj:ac,biz,co,com,edu,go,gov,int,mil,name,net,nic,org,test,web;' +
  'tl:gov;' +
  'tm:com,co,org,net,nom,gov,mil,edu;' +
  'tn:com,ens,fin,gov,ind,info,intl,mincom,nat,net,org,perso,tourism;' +
  'to:com,gov,net,org,edu,mil;' +
  'tr:av,bbs,bel,biz,com,dr,edu,gen,gov,info,mil,k12,kep,name,net,org,pol,tel,tsk,tv,web,nc;' +
  'tt:co,com,org,net,biz,info,pro,int,coop,jobs,mobi,travel,museum,aero,name,gov,edu;' +
  'tw:edu,gov,mil,com,net,org,idv,game,ebiz,club;' +
  'tz:ac,co,go,hotel,info,me,mil,mobi,ne,or,sc,tv;' +
  'ua:com,edu,gov,in,net,org,cherkassy,cherkasy,chernigov,chernihiv,chernivtsi,chernovtsy,ck,cn,cr,crimea,cv,dn,dnepropetrovsk,dnipropetrovsk,donetsk,dp,if,ivano-frankivsk,kh,kharkiv,kharkov,kherson,khmelnitskiy,khmelnytskyi,kiev,kirovograd,km,kr,krym,ks,kv,kyiv,lg,lt,lugansk,lutsk,lv,lviv,mk,mykolaiv,nikolaev,od,odesa,odessa,pl,poltava,rivne,rovno,rv,sb,sebastopol,sevastopol,sm,sumy,te,ternopil,uz,uzhgorod,vinnica,vinnytsia,vn,volyn,yalta,zaporizhzhe,zaporizhzhia,zhitomir,zhytomyr,zp,zt;' +
  'ug:co,or,ac,sc,go,ne,com,org;' +
  'uk:ac,co,gov,ltd,me,net,nhs,org,plc,police;' +
  'us:dni,fed,isa,kids,nsn,ak,al,ar,as,az,ca,co,ct,dc,de,fl,ga,gu,hi,ia,id,il,in,ks,ky,la,ma,md,me,mi,mn,mo,ms,mt,nc,nd,ne,nh,nj,nm,nv,ny,oh,ok,or,pa,pr,ri,sc,sd,tn,tx,ut,vi,vt,va,wa,wi,wv,wy;' +
  'uy:com,edu,gub,mil,net,org;' +
  'uz:co,com,net,org;' +
  'vc:com,net,org,gov,mil,edu;' +
  've:arts,bib,co,com,e12,edu,firm,gob,gov,info,int,mil,net,nom,org,rar,rec,store,tec,web;' +
  'vi:co,com,k12,net,org;' +
  'vn:com,net,org,edu,gov,int,ac,biz,info,name,pro,health;' +
  'vu:com,edu,net,org;' +
  'ws:com,net,org,gov,edu;' +
  'ye:com,edu,gov,net,mil,org;' +
  'za:ac,agric,alt,co,edu,gov,grondar,law,mil,net,ngo,nic,nis,nom,org,school,tm,web;' +
  'zm:ac,biz,co,com,edu,gov,info,mil,net,org,sch;' +
  'zw:ac,co,gov,mil,org;';

export const HOSTING_SUFFIXES: readonly string[] = [
  'github.io',
  'gitlab.io',
  'netlify.app',
  'vercel.app',
  'vercel.dev',
  'pages.dev',
  'workers.dev',
  'r2.dev',
  'herokuapp.com',
  'appspot.com',
  'web.app',
  'firebaseapp.com',
  'blogspot.com',
  'blogspot.de',
  'blogspot.fr',
  'blogspot.jp',
  'azurewebsites.net',
  'azurestaticapps.net',
  'azure-mobile.net',
  'cloudfront.net',
  'cloudapp.net',
  'fastlylb.net',
  'elasticbeanstalk.com',
  'ondigitalocean.app',
  'edgecompute.app',
  'onrender.com',
  'fly.dev',
  'glitch.me',
  'repl.co',
  'now.sh',
  'bitbucket.io',
  'readthedocs.io',
  'pythonanywhere.com',
  'pantheonsite.io',
  'myshopify.com',
  'wixsite.com',
  'carrd.co',
  'framer.app',
  'framer.website',
  'translate.goog',
  'deno.dev',
  'ngrok.io',
  'duckdns.org',
  'ddns.net',
  'no-ip.biz',
  'dyndns.org',
  'dyndns.info',
  'dnsalias.net',
  'dynv6.net',
  'freeddns.org',
  'noip.me',
  'hopto.org',
  'zapto.org',
  'sytes.net',
  'myftp.org',
  's3.amazonaws.com',
  'blogspot.co.uk',
  's3-website.eu-central-1.amazonaws.com',
];

// Every second-level label under these is a public suffix.
export const WILDCARD_TLDS: readonly string[] = ['ck', 'er', 'fk', 'jm', 'mm', 'np', 'pg'];
// Ordinary registered names under a wildcard top-level domain.
export const WILDCARD_EXCEPTIONS: readonly string[] = ['www.ck'];
